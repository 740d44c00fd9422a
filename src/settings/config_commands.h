// The Load Configuration and Save Configuration commands of menu FILES: the user picks the file
// in a common file dialog, and the choice is remembered in the pointer file.
//
// Index
//   previousConfigPath        the copy of configPath taken when a dialog opens
//   addConfigurationExtension ".INI" for a file name without a dot, when the INI filter was used
//   configurationDialog       dialog, then applyConfigurationChoice; nothing while recording
//   applyConfigurationChoice  save or load the chosen file, reopen the port, pointer file
//
// The previous path lives in the first 513 bytes of the recordBuffer, which belongs to the
// recorder while a recording runs; that is why both commands do nothing while recording. The
// keys Alt+L and Alt+S load and save configPath without any of this (no dialog, no pointer
// file) and work during a recording.
//
// A choice that fails changes nothing: configPath gets the previous path back and the pointer
// file is left alone, whether a load found no acceptable file ("ILLEGAL CONFIGURATION FILE";
// loadConfiguration itself keeps every setting and string) or a save could not write its file
// ("CANNOT WRITE CONFIGURATION FILE"). So the pointer file only ever names a file that was
// read or written.
//
// Threads: window thread only. The reader thread keeps running during a load until
// reopenPort closes the port.
#pragma once

#include <cstdint>

// The previous configuration path: the recordBuffer's first 513 bytes, as a text.
char* previousConfigPath();

// Appends ".INI" to `path` (a text in a buffer of 513 bytes) when `filterIndex` is 1 (the INI
// filter) and its file name, the part after the last backslash or slash, has no dot; a dot in
// a folder name does not count. 1 when the path is ready (extended or left as it was); 0 when
// the extension would not fit in 512 characters (the path is then unchanged).
int addConfigurationExtension(char* path, uint8_t filterIndex);

// forSave 1 saves, 0 loads. While recording: 0, nothing happens. Otherwise copies configPath to
// the previous path and shows the dialog on configPath; cancelled: configPath is the previous
// path again, 0. Confirmed: the result of applyConfigurationChoice.
int configurationDialog(int forSave);

// After the dialog confirmed configPath with `filterIndex`: the extension rule, then save
// (saveConfiguration) or load (loadConfiguration, and on success reopenPort and the menus' check
// marks placed for the loaded settings), then the pointer
// file is rewritten to name configPath. A load that fails, a save that cannot write, or a path
// too long for its extension: configPath back to the previous path, the message shown, the
// pointer file untouched, 0. Otherwise 1.
int applyConfigurationChoice(int forSave, uint8_t filterIndex);
