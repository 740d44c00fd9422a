// The seam's file calls on POSIX: create (replacing), write whole, close.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
