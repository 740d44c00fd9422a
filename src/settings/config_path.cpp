#include "settings/config_path.h"

#include <cstdint>
#include <cstring>

#include "platform/seam.h"
#include "settings/work_area.h"

namespace {
// Room for the program path in workPath: 512 characters less ".CFG".
constexpr size_t kProgramPathLimit = kPathCapacity - 1 - 4;
// The longest file that can be a pointer file. What the program writes is one path of at most
// 512 characters; this leaves room for line ends and white space added by hand. A longer file,
// or anything that is no regular file, names no configuration: the default is used. So a line
// never has more than this many characters either.
constexpr uint32_t kPointerFileLimit = 1024;

// What a pointer file begins with when it holds its path as UTF-8: the byte order mark, which
// no path in an 8-bit code page starts with.
const char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8MarkLength = 3;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Copies the program's own path, the first token of the command line, into `out` (capacity
// kPathCapacity): without its quote marks when it has them, arguments dropped, cut at
// kProgramPathLimit characters. Returns its length.
size_t copyProgramPath(const char* commandLine, char* out) {
  const char* p = commandLine;
  while (*p == ' ' || *p == '\t') ++p;
  char end = ' ';
  if (*p == '"') {
    end = '"';
    ++p;
  }
  size_t length = 0;
  while (p[length] != '\0' && p[length] != end && !(end == ' ' && p[length] == '\t')) ++length;
  if (length > kProgramPathLimit) length = kProgramPathLimit;
  memcpy(out, p, length);
  out[length] = '\0';
  return length;
}

// Leaves `path` ending right after the dot that starts its file name's extension, adding a dot
// when the file name has no extension. Only the file name counts: a dot in a folder name does
// not. Returns the new length.
size_t cutAfterExtensionDot(char* path, size_t length) {
  size_t nameStart = static_cast<size_t>(fileNameOf(path) - path);
  for (size_t i = length; i > nameStart; --i) {
    if (path[i - 1] == '.') {
      path[i] = '\0';
      return i;
    }
  }
  path[length] = '.';
  path[length + 1] = '\0';
  return length + 1;
}

// Reads the last line of the pointer file's bytes into configPath, trimmed of its line end and
// the white space around it, as path text: the bytes after the UTF-8 mark as they are, the
// bytes of a file without it through the ANSI code page. An empty last line, or one that would
// not fit, leaves it empty.
void readPointerFile(const char* bytes, uint32_t count) {
  char* out = workArea->configPath;
  out[0] = '\0';
  bool utf8 = count >= kUtf8MarkLength && memcmp(bytes, kUtf8Mark, kUtf8MarkLength) == 0;
  if (utf8) {
    bytes += kUtf8MarkLength;
    count -= static_cast<uint32_t>(kUtf8MarkLength);
  }
  char line[kPointerFileLimit + 1];
  size_t length = 0;     // characters of the current line kept (leading white space skipped)
  bool pending = false;  // characters read since the last LF
  // A line that ended with an LF, or the text after the last LF, is the last line so far.
  auto finishLine = [&]() {
    while (length > 0 && isBlank(line[length - 1])) --length;
    line[length] = '\0';
    // A NUL inside the line ends the path there, as it would anywhere else.
    size_t used = strlen(line);
    if (!utf8) {
      if (!platformPathFromAnsi(line, out, kPathCapacity)) out[0] = '\0';
    } else if (used > static_cast<size_t>(kPathCapacity - 1)) {
      out[0] = '\0';
    } else {
      memcpy(out, line, used + 1);
    }
    length = 0;
    pending = false;
  };
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    pending = true;
    if (c == '\n') {
      finishLine();
      continue;
    }
    if (length == 0 && isBlank(static_cast<char>(c))) continue;
    line[length++] = static_cast<char>(c);  // count <= kPointerFileLimit: it always fits
  }
  if (pending) finishLine();
}
}  // namespace

void resolveConfigPath() {
  char* pointerPath = workArea->workPath;
  size_t length = copyProgramPath(platformCommandLine(), pointerPath);
  length = cutAfterExtensionDot(pointerPath, length);
  memcpy(pointerPath + length, "CFG", 4);

  char* configPath = workArea->configPath;
  if (configPath[0] != '\0') return;

  // The line ends are taken apart here, CR and all.
  char bytes[kPointerFileLimit + 1];
  int32_t count = platformReadFilePrefix(pointerPath, bytes, sizeof bytes);
  if (count >= 0 && static_cast<uint32_t>(count) <= kPointerFileLimit) {
    readPointerFile(bytes, static_cast<uint32_t>(count));
  }
  if (configPath[0] != '\0') return;

  memcpy(configPath, pointerPath, length);
  memcpy(configPath + length, "INI", 4);
}

bool writePointerFile() {
  const char* pointerPath = workArea->workPath;
  if (pointerPath[0] == '\0') return false;
  FileRef file = platformCreateFile(pointerPath);
  if (file == kNoFile) return false;
  const char* configPath = workArea->configPath;
  size_t length = 0;
  while (length < static_cast<size_t>(kPathCapacity - 1) && configPath[length] != '\0') ++length;
  // The bytes the pointer file has always held where the ANSI code page spells the path (a
  // file written by an earlier version reads the same); the UTF-8 mark and the path text
  // where it cannot.
  char ansi[kPathCapacity];
  char text[kPathCapacity];
  memcpy(text, configPath, length);
  text[length] = '\0';
  bool written;
  if (platformPathToAnsi(text, ansi, sizeof ansi)) {
    written = platformWriteFile(file, ansi, static_cast<uint32_t>(strlen(ansi)));
  } else {
    written = platformWriteFile(file, kUtf8Mark, kUtf8MarkLength) &&
              platformWriteFile(file, text, static_cast<uint32_t>(length));
  }
  bool closed = platformCloseFile(file);
  return written && closed;
}

const char* fileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}
