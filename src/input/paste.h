// Paste: the clipboard's text sent as the bytes the screen shows (code page 437), through the
// transmit path as typed keys are, and echoed in ATTR_SENT.
//
// Index
//   kPasteAtOnce   the longest paste sent in one transmit
//   pasteText      convert, send and echo a clipboard text
//   echoPasted     the echo of pasted bytes (also used by a paced paste)
//
// A paste of up to kPasteAtOnce bytes, when the transmit queue has room for it, goes in one
// transmit and is echoed at once; a longer one (or one meeting a full queue) is sent paced by
// the sender (serial/file_sender.h, named "clipboard" in the title), echoed as it goes. With no
// port open it is echoed and sent nowhere, as typed keys are. While an editor is shown the
// front ends offer no Paste (the editors take typed bytes as edits).
//
// Threads: window thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/seam.h"

constexpr size_t kPasteAtOnce = 4096;

// Sends the UTF-16 `text` (count units, no NUL needed) as pasteBytes makes it. Returns the
// number of bytes sent or started; 0 for an empty text, or when it needed the sender and a
// send was running (nothing is sent then).
size_t pasteText(WindowRef view, const uint16_t* text, size_t count);

// Echoes pasted bytes on `view` in ATTR_SENT; a CR or a LF starts a new line as a typed one
// does, a CR LF once (after the LF). *previous carries the last byte echoed from one call to
// the next (0 for the first call).
void echoPasted(WindowRef view, const uint8_t* bytes, size_t count, uint8_t* previous);
