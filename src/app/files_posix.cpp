// The seam's file calls on POSIX: create (replacing), write whole, close, read a prefix.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/seam.h"

// A FileRef holds the descriptor plus one, so that descriptor 0 is not kNoFile.
namespace {
FileRef refOf(int fd) { return reinterpret_cast<FileRef>(static_cast<intptr_t>(fd) + 1); }
int fdOf(FileRef file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }
}  // namespace

FileRef platformCreateFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? kNoFile : refOf(fd);
}

bool platformWriteFile(FileRef file, const void* bytes, uint32_t count) {
  if (file == kNoFile) return false;
  const uint8_t* at = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    ssize_t written = write(fdOf(file), at, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    count -= static_cast<uint32_t>(written);
  }
  return true;
}

bool platformCloseFile(FileRef file) {
  if (file == kNoFile) return false;
  return close(fdOf(file)) == 0;
}

int32_t platformReadFilePrefix(const char* path, void* buffer, uint32_t capacity) {
  // Non-blocking open: a FIFO or a device never makes the open wait; only a regular file is
  // read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat information;
  if (fstat(fd, &information) != 0 || !S_ISREG(information.st_mode)) {
    close(fd);
    return -1;
  }
  uint32_t total = 0;
  while (total < capacity) {
    ssize_t got = read(fd, static_cast<char*>(buffer) + total, capacity - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<uint32_t>(got);
  }
  close(fd);
  return static_cast<int32_t>(total);
}

FILE* platformOpenFile(const char* path, const char* mode) { return fopen(path, mode); }

// Paths are bytes here (UTF-8 in practice): the pointer file holds them as they are.
namespace {
bool copyPath(const char* from, char* out, size_t capacity) {
  size_t length = strlen(from);
  if (length >= capacity) return false;
  memcpy(out, from, length + 1);
  return true;
}
}  // namespace

bool platformPathToAnsi(const char* path, char* out, size_t capacity) {
  return copyPath(path, out, capacity);
}

bool platformPathFromAnsi(const char* bytes, char* out, size_t capacity) {
  return copyPath(bytes, out, capacity);
}
