// Port control and transmission on a termios device: the COM number table, probing, opening
// (exclusive, raw, the line settings, the modem lines), closing and non-blocking writes.
#include "serial/port_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "record/session_log.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/reconnect_posix.h"
#include "serial/termios2_posix.h"
#include "settings/settings.h"

PortLink portLink = {-1, -1, -1};
thread_local bool onReaderThread = false;

namespace {

#ifdef BOTHER
constexpr tcflag_t kOtherRate = BOTHER;
#else
constexpr tcflag_t kOtherRate = 0010000;
#endif

// The termios constants of standardRates (serial/link_values.h), in the same order.
constexpr speed_t kSpeeds[kStandardRateCount] = {
    B50,     B75,     B110,     B134,     B150,     B200,     B300,     B600,
    B1200,   B1800,   B2400,    B4800,    B9600,    B19200,   B38400,   B57600,
    B115200, B230400, B460800,  B500000,  B576000,  B921600,  B1000000, B1152000,
    B1500000, B2000000, B2500000, B3000000, B3500000, B4000000};

// How long closePort waits for the reader between two calls of platformWaitForLock.
constexpr int kReaderLook = 10;

// Serialises transmit on the two threads, the reader's settling of writes and closePort's
// last look at the write. Held only for calls that never wait.
std::mutex transmitLock;

// ---- the COM number table ----

PortTable portTable;
bool tableMade = false;
char deviceFolder[kPortPathCapacity] = "/dev";

// The device a path names, through links; empty when it names none.
std::string realPath(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) return std::string();
  std::string result(resolved);
  free(resolved);
  return result;
}

// The serial devices of the device folder that this user may read and write, in the order
// COM numbers go to them, less the ones a given path already names.
std::vector<std::string> foundDevices() {
  std::vector<std::string> names;
  if (DIR* folder = opendir(deviceFolder)) {
    while (dirent* entry = readdir(folder))
      if (deviceNameGroup(entry->d_name) >= 0) names.push_back(entry->d_name);
    closedir(folder);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return deviceNameBefore(a.c_str(), b.c_str());
  });
  std::vector<std::string> taken;
  for (int n = 0; n < kPortCount; ++n)
    if (portTable.given[n]) taken.push_back(realPath(portTable.paths[n]));
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    std::string path = std::string(deviceFolder) + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
    if (access(path.c_str(), R_OK | W_OK) != 0) continue;
    std::string device = realPath(path.c_str());
    if (std::find(taken.begin(), taken.end(), device) != taken.end()) continue;
    paths.push_back(path);
  }
  return paths;
}

void makeTable() {
  if (tableMade) return;
  tableMade = true;
  std::vector<std::string> found = foundDevices();
  std::vector<const char*> list;
  for (const std::string& path : found) list.push_back(path.c_str());
  fillPortTable(&portTable, list.data(), static_cast<int>(list.size()));
}

// ---- opening ----

// Opens a terminal device for this program alone; -1 when it is no terminal, does not open or
// is held by another program (its flock, or TIOCEXCL for anyone but root). Non-blocking, so
// neither the open nor any read or write waits for the device.
int openDevice(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct termios line;
  if (tcgetattr(fd, &line) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The rate the device reports now.
uint32_t reportedRate(int fd) {
  struct termios2 line;
  if (ioctl(fd, TCGETS2, &line) == 0) return line.c_ospeed;
  struct termios old;
  if (tcgetattr(fd, &old) != 0) return 0;
  speed_t speed = cfgetospeed(&old);
  for (int i = 0; i < kStandardRateCount; ++i)
    if (kSpeeds[i] == speed) return standardRates[i];
  return 0;
}

// Raw mode and the line settings (the same values the Win32 link puts in its DCB), then the
// rate. The results are not used: a device that refuses a setting keeps what it had.
void applyLine(int fd) {
  DeviceControlRecord record;
  memset(&record, 0, sizeof record);
  applyLineSettings(settings, &record);
  struct termios line;
  if (tcgetattr(fd, &line) != 0) return;
  // No translation of input (CR, LF, case, the eighth bit), no software flow control, breaks
  // read as a NUL byte. Without error counters the driver marks the bytes that came with an
  // error (checking on, as the Win32 link asks for it): the reader unmarks them.
  line.c_iflag = portLink.countersKept ? 0 : (INPCK | PARMRK);
  line.c_oflag = 0;
  line.c_lflag = 0;
  line.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  line.c_cflag |= CREAD | CLOCAL;
  static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  line.c_cflag |= sizes[record.byteSize >= 5 && record.byteSize <= 8 ? record.byteSize - 5 : 3];
  switch (record.parity) {
    case 1: line.c_cflag |= PARENB | PARODD; break;            // ODD
    case 2: line.c_cflag |= PARENB; break;                     // EVEN
    case 3: line.c_cflag |= PARENB | CMSPAR | PARODD; break;   // MARK
    case 4: line.c_cflag |= PARENB | CMSPAR; break;            // SPACE
    default: break;                                            // NONE
  }
  if (record.stopBits == 2) line.c_cflag |= CSTOPB;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  int standard = standardRateIndex(record.baudRate);
  if (standard >= 0) {
    cfsetispeed(&line, kSpeeds[standard]);
    cfsetospeed(&line, kSpeeds[standard]);
  }
  tcsetattr(fd, TCSANOW, &line);
  // Any other rate as a number, input rate the same (CIBAUD 0); rate 0 would hang up.
  if (standard < 0 && record.baudRate != 0) {
    struct termios2 other;
    if (ioctl(fd, TCGETS2, &other) == 0) {
      other.c_cflag &= ~(CBAUD | CIBAUD);
      other.c_cflag |= kOtherRate;
      other.c_ispeed = record.baudRate;
      other.c_ospeed = record.baudRate;
      ioctl(fd, TCSETS2, &other);
    }
  }
  portLink.acceptedRate = reportedRate(fd);
}

bool lineErrorCounts(int fd, uint32_t* sum) {
  struct serial_icounter_struct counts;
  memset(&counts, 0, sizeof counts);
  if (ioctl(fd, TIOCGICOUNT, &counts) != 0) return false;
  *sum = static_cast<uint32_t>(counts.frame) + static_cast<uint32_t>(counts.overrun) +
         static_cast<uint32_t>(counts.parity);
  return true;
}

void closeDescriptor(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void *runReader(void*) {
  readerThread();
  return nullptr;
}

// ---- writes (transmit lock held in all of these) ----

// The write in flight is over: counted with what the device took.
void countWrite() {
  state.transmittedCount += portLink.writeTaken;
  portLink.writePending = false;
}

// Hands the device what it takes now of the write in flight. A write the device takes whole is
// counted; one it cannot take now stays in flight; one that fails (the device gone) is
// counted with what it took, and the rest of it is dropped.
void pushWrite() {
  while (portLink.writeTaken < portLink.writeLength) {
    ssize_t n = write(portLink.portFd, portLink.writeBytes + portLink.writeTaken,
                      portLink.writeLength - portLink.writeTaken);
    if (n > 0) {
      portLink.writeTaken += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      portLink.writePending = true;
      return;
    }
    break;
  }
  countWrite();
}

void startWrite(uint32_t length) {
  portLink.writeLength = length;
  portLink.writeTaken = 0;
  if (length == 0) {
    ssize_t ignored = write(portLink.portFd, portLink.writeBytes, 0);
    (void)ignored;
    portLink.writePending = false;
    return;
  }
  pushWrite();
}

// When no write is in flight, the queued bytes go.
void sendQueue() {
  if (portLink.writePending || portLink.queuedLength == 0) return;
  uint32_t length = portLink.queuedLength;
  memcpy(portLink.writeBytes, portLink.queue, length);
  portLink.queuedLength = 0;
  startWrite(length);
}

void wakeReader(int wakeFd) {
  uint64_t one = 1;
  ssize_t ignored = write(wakeFd, &one, sizeof one);
  (void)ignored;
}

}  // namespace

// ---- for the native program ----

int setPortPath(uint8_t portIndex, const char* path) {
  if (tableMade || portIndex >= kPortCount || !path) return 0;
  size_t length = strlen(path);
  if (length == 0 || length >= static_cast<size_t>(kPortPathCapacity)) return 0;
  memcpy(portTable.paths[portIndex], path, length + 1);
  portTable.given[portIndex] = 1;
  return 1;
}

int setDeviceFolder(const char* folder) {
  if (tableMade || !folder) return 0;
  size_t length = strlen(folder);
  if (length == 0 || length >= static_cast<size_t>(kPortPathCapacity) - 16) return 0;
  memcpy(deviceFolder, folder, length + 1);
  return 1;
}

const char* portDevicePath(uint8_t portIndex) {
  if (portIndex >= kPortCount) return "";
  makeTable();
  return portTable.paths[portIndex];
}

const char* portDeviceLabel(uint8_t portIndex) {
  return deviceLabel(portDevicePath(portIndex));
}

uint32_t portAcceptedRate() { return portLink.portFd >= 0 ? portLink.acceptedRate : 0; }

// ---- serial/port.h ----

bool portIsOpen() { return portLink.portFd >= 0; }

uint8_t enumeratePorts() {
  makeTable();
  uint8_t count = 0;
  for (uint8_t n = 0; n < kPortCount; ++n) {
    const char* path = portTable.paths[n];
    int opens = 0;
    if (path[0] != '\0') {
      int probe = openDevice(path);
      if (probe >= 0) {
        opens = 1;
        close(probe);
      }
    }
    count = static_cast<uint8_t>(count + opens);
    windowShowPortItem(n, deviceLabel(path), opens);
  }
  return count;
}

int openPort(uint8_t portIndex) {
  stopReconnect();
  return openPortLink(portIndex);
}

int openPortLink(uint8_t portIndex) {
  if (portIndex >= kPortCount || portLink.portFd >= 0) return 0;
  makeTable();
  const char* path = portTable.paths[portIndex];
  if (path[0] == '\0') return 0;
  int fd = openDevice(path);
  if (fd < 0) return 0;
  // Kept out of the device while it is open here; root passes TIOCEXCL, not the flock.
  ioctl(fd, TIOCEXCL);
  portLink.portFd = fd;

  // Errors come from the driver's counters where it keeps them, else from marked input. The
  // counters as they stand are the starting point: errors from before the opening are not
  // this opening's.
  portLink.errorsSeen = 0;
  portLink.countersKept = lineErrorCounts(fd, &portLink.errorsSeen) ? 1 : 0;
  portLink.marked.held = 0;
  portLink.marksSeen = 0;
  tcflush(fd, TCIOFLUSH);
  applyLine(fd);

  portLink.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  portLink.doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  portLink.stopping = 0;
  portLink.opening += 1;
  portLink.questionAsked = 0;
  portLink.questionAnswer = -1;
  portLink.writePending = false;
  portLink.writeLength = 0;
  portLink.writeTaken = 0;
  portLink.queuedLength = 0;
  if (portLink.wakeFd < 0 || portLink.doneFd < 0 ||
      pthread_create(&portLink.reader, nullptr, runReader, nullptr) != 0) {
    closeDescriptor(portLink.wakeFd);
    closeDescriptor(portLink.doneFd);
    ioctl(fd, TIOCNXCL);
    closeDescriptor(portLink.portFd);
    return 0;
  }
  applyModemLines();
  state.errorCount = 0;
  return 1;
}

int closePort() {
  stopReconnect();
  if (portLink.portFd < 0) return 0;
  // The reader ends at its next look at `stopping`: the wake-up ends its poll (also the one in
  // which it waits for the answer to its question) at once, and it never waits on the device,
  // so this waits only for the chunk it is handling.
  {
    lockShared(transmitLock);
    std::lock_guard<std::mutex> hold(transmitLock, std::adopt_lock);
    portLink.stopping = 1;
  }
  wakeReader(portLink.wakeFd);
  for (;;) {
    struct pollfd done = {portLink.doneFd, POLLIN, 0};
    if (poll(&done, 1, kReaderLook) > 0) break;
    platformWaitForLock();
  }
  pthread_join(portLink.reader, nullptr);

  // A write still in flight is over, counted with what the device took; queued bytes never
  // left and are not counted. The purge discards both directions, so that the close does not
  // wait for a device that takes nothing to drain what the driver holds.
  abortWrites();
  if (portLink.questionAsked) {
    portLink.questionAsked = 0;
    windowWithdrawLineError();
  }
  tcflush(portLink.portFd, TCIOFLUSH);
  // The exclusive mode stays with the device while anyone else still holds it open.
  ioctl(portLink.portFd, TIOCNXCL);
  closeDescriptor(portLink.portFd);
  closeDescriptor(portLink.wakeFd);
  closeDescriptor(portLink.doneFd);
  portLink.acceptedRate = 0;
  return 1;
}

void applyModemLines() {
  if (portLink.portFd < 0) return;
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ioctl(portLink.portFd, settings.dtrOn == 1 ? TIOCMBIS : TIOCMBIC, &dtr);
  ioctl(portLink.portFd, settings.rtsOn == 1 ? TIOCMBIS : TIOCMBIC, &rts);
}

uint32_t transmitQueued() {
  lockShared(transmitLock);
  std::lock_guard<std::mutex> hold(transmitLock, std::adopt_lock);
  return portLink.queuedLength;
}

void abortWrites() {
  lockShared(transmitLock);
  std::lock_guard<std::mutex> hold(transmitLock, std::adopt_lock);
  if (portLink.writePending) countWrite();
  portLink.queuedLength = 0;
}

void settleWrites() {
  lockShared(transmitLock);
  std::lock_guard<std::mutex> hold(transmitLock, std::adopt_lock);
  if (portLink.portFd < 0) return;
  if (portLink.writePending) pushWrite();
  sendQueue();
}

void transmit(const uint8_t* bytes, uint16_t length) {
  // The caller's bytes (a typed key's one-byte echo lives only during this call) are copied:
  // into the write when none is in flight, else behind it into the queue. Nobody waits for the
  // device; bytes leave whole and in order. A call that does not fit in the queue whole is
  // dropped whole.
  bool wake = false;
  int wakeFd = -1;
  {
    lockShared(transmitLock);
    std::lock_guard<std::mutex> hold(transmitLock, std::adopt_lock);
    if (portLink.portFd < 0 || portLink.stopping) return;
    if (portLink.writePending) pushWrite();
    sendQueue();
    if (!portLink.writePending) {
      if (length > 0) memcpy(portLink.writeBytes, bytes, length);
      logSentBytes(bytes, length);  // under the transmit lock: the log keeps the wire's order
      startWrite(length);
    } else if (length <= kWriteCapacity - portLink.queuedLength) {
      memcpy(portLink.queue + portLink.queuedLength, bytes, length);
      portLink.queuedLength += length;
      logSentBytes(bytes, length);
    }
    // The reader waits for the device to take more only while a write is in flight; one that
    // went in flight on another thread is made known to it.
    wake = portLink.writePending && !onReaderThread;
    wakeFd = portLink.wakeFd;
  }
  if (wake) wakeReader(wakeFd);
}

uint32_t transmitRoom() {
  lockShared(transmitLock);
  std::lock_guard<std::mutex> hold(transmitLock, std::adopt_lock);
  if (portLink.portFd < 0 || portLink.stopping) return 0;
  if (portLink.writePending) pushWrite();
  sendQueue();
  return portLink.writePending ? kWriteCapacity - portLink.queuedLength : kWriteCapacity;
}

void answerLineError(int retry) {
  if (portLink.portFd < 0 || !portLink.questionAsked) return;
  portLink.questionAnswer = retry ? 1 : 0;
  wakeReader(portLink.wakeFd);
}

void reopenPort() {
  closePort();
  updateTitle(TITLE_SUMMARY);
  openPort(settings.portIndex);
}
