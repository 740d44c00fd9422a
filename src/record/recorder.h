// The data recorder: a copy of the received bytes that are shown, kept in memory and written to
// a file when the recording stops, raw (TXT and all-files kinds) or as a hex dump (HEX kind).
//
// Index
//   recordCount          bytes captured so far, 0..32768
//   kCannotWriteRecord   the message shown when the record file cannot be created or written
//   startRecording       dialog, file creation, clear screen, recording title
//   captureBytes         append a received chunk; stops the recording when the buffer is full
//   stopRecording        write the capture, close the file, back to the summary title
//
// State: state.recordingKind (0 idle; 1 TXT, 2 HEX, 3 all files, from the dialog's filter),
// workArea->recordBuffer (the capture), recordCount, and the record file, which stays open from
// the start of a recording to its stop. Nothing touches the file while recording: all output
// happens at the stop, one write for a raw capture, one per 62-byte line for the dump.
//
// Threads: startRecording and the stops by ESC and at exit run on the window thread;
// captureBytes and the stop by a full buffer run on the reader thread. All three take one
// recorder lock (with lockShared, so the window thread keeps answering the reader's
// SetWindowText while it waits), so a capture never meets a stop or a start half done.
// captureBytes checks recordingKind under that lock itself: the reader may call it for every
// chunk it shows, and a chunk that arrives as a recording stops is simply not captured.
// The callers must not hold the grid lock (startRecording calls clearScreen inside its lock).
//
// Failures: a record file that cannot be created, or whose capture cannot be fully written and
// closed, is reported with showMessage(kCannotWriteRecord) by the operation itself, on
// whichever thread ran it, always after the recorder lock has been let go. On the reader thread
// (a full buffer) that box is owned by the main window and the reader waits for OK, as it does
// for its "Communication ERROR!!!" box.
#pragma once

#include <cstdint>

#include "platform/seam.h"

// Bytes in workArea->recordBuffer, 0..32768; 0 whenever not recording. Read it only under the
// recorder's lock (i.e. from within this module) or when no reader thread runs.
extern uint16_t recordCount;

extern const char kCannotWriteRecord[];  // "CANNOT WRITE RECORD FILE"

// Window thread, from the "Record to file" command. The save dialog (owner `owner`, filters TXT,
// HEX, all files) asks for the file in a path buffer of the recorder's own; its filter index
// becomes recordingKind. A file name (the part after the last backslash or slash) without a dot
// gets ".TXT" (kind 1) or ".HEX" (kind 2); a path too long to take it (more than 512 characters
// with it) is refused. A recording already running goes on while the dialog is open and when
// it is cancelled or the path refused; once a file is confirmed, the running recording is
// stopped and its file written before the new file is created (an existing one is replaced).
// Then the screen is cleared (clearScreen: grid, cursor, counters, back to the display mode),
// the capture emptied, and the title set to " <programTitle>    Recording to <name>", the name
// cut when the title would not fit the 256-character scratch line.
// 1 when the recording runs; 0 when the dialog was cancelled, the path refused or the file not
// created (the last two with the message).
int startRecording(WindowRef owner);

// Reader thread, for each chunk it shows. Appends the bytes to the capture while recording
// (nothing otherwise); when the 32768th byte is stored the recording stops at once and the rest
// of the chunk is not captured.
void captureBytes(const uint8_t* bytes, uint32_t count);

// Either thread (ESC, exit, full buffer). When not recording: recordCount = 0 and nothing else.
// Otherwise: summary title, the capture written (kinds 1 and 3 raw in one write; kind 2 as
// lines "%04X" offset, eight spaces, "%02X " per byte, CR LF, 62 bytes for 16 bytes), the file
// closed (left empty when nothing was captured), recordCount and recordingKind 0.
void stopRecording();
