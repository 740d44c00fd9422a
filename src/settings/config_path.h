// Where the configuration lives: the pointer file beside the program, which remembers the
// configuration last chosen in a file dialog, and the default configuration beside the program.
//
// Index
//   resolveConfigPath   pointer-file path into workPath; configPath from the pointer file or
//                       the default, when it is empty
//   writePointerFile    the pointer file holds exactly configPath
//   fileNameOf          the file name of a path: the part after its last backslash or slash
//
// Both paths come from the program's own path, the first token of the command line (without
// its quote marks when it has them; arguments are dropped): the extension of its file name
// (the part after the last backslash or slash) is replaced by CFG for the pointer file and INI
// for the default configuration, or appended when the file name has none. A dot in a folder
// name does not count:
//   "C:\TOOLS\TERM.EXE" args  ->  C:\TOOLS\TERM.CFG and C:\TOOLS\TERM.INI
//   "C:\MY.TOOLS\TERM.EXE"    ->  C:\MY.TOOLS\TERM.CFG and C:\MY.TOOLS\TERM.INI
//   C:\TOOLS\TERM             ->  C:\TOOLS\TERM.CFG and C:\TOOLS\TERM.INI
// A program path longer than 508 characters is cut there so that the extension always fits.
//
// The pointer file's content is configPath, with no line end and no NUL: in the ANSI code
// page's bytes when it spells every character (so the file is what it always was), otherwise
// the UTF-8 mark EF BB BF and the path text (UTF-8, platform/seam.h). A file that begins with
// the mark is read as UTF-8, any other through the ANSI code page. Only a
// regular file of at most 1024 bytes is read as a pointer file: anything else (a device, a huge
// file) means the default configuration. On reading, its last line counts (a file ending in two
// line ends has an empty last line), taken exactly as written apart from its line end and the
// white space around it; an empty last line, or one longer than 512 characters, means the
// default configuration.
//
// Threads: window thread only. The pointer-file path is derived into workPath again each time
// it is needed, never kept there between uses.
#pragma once

// Rebuilds the pointer-file path in workPath. When configPath is empty it fills it: from the
// last line of the pointer file, or with the default path beside the program.
void resolveConfigPath();

// Creates the file named by workPath (replacing it) and writes configPath in the form above.
// true only when the file was created, fully written and closed.
bool writePointerFile();

// The part of the NUL-terminated `path` after its last backslash (or slash, which Windows
// accepts as well): where a file name's extension is looked for, so that a dot in a folder name
// (Z:\home\me\.config under Wine) never counts.
const char* fileNameOf(const char* path);
