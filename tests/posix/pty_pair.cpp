#include "pty_pair.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

std::string folder;

// The shim keeps what it handed out per device for the whole process, and pts numbers come
// back: the counts written for a pts number only ever grow.
std::map<int, std::array<uint32_t, 3>> injected;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void makeRaw(int fd) {
  struct termios line;
  if (tcgetattr(fd, &line) != 0) return;
  cfmakeraw(&line);
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &line);
}

int countEntries(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

}  // namespace

const std::string& shimFolder() { return folder; }

void makeShimFolder() {
  char pattern[] = "/tmp/talvo-posix-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) {
    perror("mkdtemp");
    exit(2);
  }
  folder = made;
  // Read by the shim at every call; set before any thread of the test runs.
  setenv("TALVO_PTY_SHIM_DIR", folder.c_str(), 1);
}

void adoptShimFolder() {
  const char* set = getenv("TALVO_PTY_SHIM_DIR");
  folder = set ? set : "";
}

bool shimLoaded() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  bool answered = false;
  if (slave >= 0) {
    int bits = TIOCM_DTR;
    answered = ioctl(slave, TIOCMBIS, &bits) == 0;
    close(slave);
  }
  close(master);
  return answered;
}

bool PtyPair::start(const std::string& name) {
  device = folder + "/" + name;
  peerPath = device + "-peer";
  unlink(device.c_str());
  unlink(peerPath.c_str());
  std::string log = device + ".socat.log";
  std::string a = "pty,raw,echo=0,link=" + device;
  std::string b = "pty,raw,echo=0,link=" + peerPath;
  // socat itself runs without the shim. Everything the child needs is made before the fork:
  // between fork and exec it only makes system calls.
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry)
    if (strncmp(*entry, "LD_PRELOAD=", 11) != 0) environment.push_back(*entry);
  environment.push_back(nullptr);
  const char* arguments[] = {"socat", "-d", "-d", a.c_str(), b.c_str(), nullptr};
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  socat = fork();
  if (socat == 0) {
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvpe("socat", const_cast<char* const*>(arguments), environment.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  if (socat < 0) return false;
  long long deadline = nowMs() + 10000;
  while (access(device.c_str(), F_OK) != 0 || access(peerPath.c_str(), F_OK) != 0) {
    if (nowMs() > deadline) return false;
    usleep(5000);
  }
  char real[4096];
  ssize_t n = readlink(device.c_str(), real, sizeof real - 1);
  if (n <= 0) return false;
  real[n] = '\0';
  if (sscanf(real, "/dev/pts/%d", &pts) != 1) return false;
  keeper = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  peer = open(peerPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (keeper < 0 || peer < 0) return false;
  makeRaw(keeper);
  makeRaw(peer);
  // The shim's line record of an earlier device with this number.
  unlink((folder + "/pts" + std::to_string(pts) + ".lines").c_str());
  return true;
}

void PtyPair::stop() {
  if (keeper >= 0) {
    tcflow(keeper, TCOON);
    close(keeper);
  }
  if (peer >= 0) close(peer);
  keeper = peer = -1;
  if (socat > 0) {
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
  }
  socat = -1;
}

void PtyPair::write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  long long deadline = nowMs() + 30000;
  while (done < bytes.size() && nowMs() < deadline) {
    ssize_t n = ::write(peer, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // the device is gone
    struct pollfd wait = {peer, POLLOUT, 0};
    poll(&wait, 1, 100);
  }
}

std::vector<uint8_t> PtyPair::read(size_t count, int ms) {
  std::vector<uint8_t> got;
  long long deadline = nowMs() + ms;
  uint8_t buffer[65536];
  while (got.size() < count) {
    long long left = deadline - nowMs();
    if (left <= 0) break;
    struct pollfd wait = {peer, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
    ssize_t n = ::read(peer, buffer, want);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
    if (n < 0 && errno == EIO) break;
  }
  return got;
}

std::vector<uint8_t> PtyPair::drain(int quietMs) {
  std::vector<uint8_t> got;
  uint8_t buffer[65536];
  for (;;) {
    struct pollfd wait = {peer, POLLIN, 0};
    if (poll(&wait, 1, quietMs) <= 0) break;
    ssize_t n = ::read(peer, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

std::vector<std::pair<int, int>> PtyPair::lineRecords() const {
  std::vector<std::pair<int, int>> records;
  std::ifstream in(folder + "/pts" + std::to_string(pts) + ".lines");
  int dtr, rts;
  while (in >> dtr >> rts) records.emplace_back(dtr, rts);
  return records;
}

int PtyPair::inputPurges() const {
  std::ifstream in(folder + "/pts" + std::to_string(pts) + ".flushes");
  std::string word;
  int count = 0;
  while (in >> word)
    if (word == "in" || word == "both") ++count;
  return count;
}

void PtyPair::injectError(int kind) {
  std::array<uint32_t, 3>& counts = injected[pts];
  counts[static_cast<size_t>(kind)] += 1;
  std::string path = folder + "/pts" + std::to_string(pts) + ".icount";
  std::string temporary = path + ".tmp";
  FILE* out = fopen(temporary.c_str(), "wb");
  if (!out) return;
  fwrite(counts.data(), sizeof(uint32_t), 3, out);  // little-endian on this machine
  fclose(out);
  rename(temporary.c_str(), path.c_str());
}

// The shim's own files (its records, the error counters it reads in the reader's ioctl) are
// open only for the moment of a call, on whichever thread made it: they are not the link's
// descriptors and are left out, as is a descriptor closed before it could be looked at.
int openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0) continue;
    target[length] = '\0';
    if (!folder.empty() && strncmp(target, (folder + "/").c_str(), folder.size() + 1) == 0)
      continue;
    ++count;
  }
  closedir(dir);
  return count;
}
int runningThreads() { return countEntries("/proc/self/task"); }

double cpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
