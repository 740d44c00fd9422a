// The native serial link (serial/port_posix.h) on socat pty pairs, natively, with the real
// reader thread and the core's receive road behind it (the seam is the test double).
//
// The program runs twice under ctest: with the pty shim preloaded (tests PosixLink.* and
// PosixShared.*: modem lines and error counters answered, so errors come from the counters)
// and without it (PosixPlain.* and PosixShared.*: a pty as it is, errors from PARMRK marking,
// no timer in the reader, so a missing wake-up hangs). A call that hangs ends the program
// with a message (bounded()).
//
// It is also its own helper process (helperMain): a second program trying the port, and the
// COM table of a folder of device links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pty_pair.h"
#include "screen/grid.h"
#include "serial/link_values.h"
#include "serial/port.h"
#include "serial/port_posix.h"
#include "serial/reconnect.h"
#include "serial/reconnect_posix.h"
#include "serial/termios2_posix.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/responses.h"
#include "support/fake_seam.h"

using Bytes = std::vector<uint8_t>;

// ---- taps and the window side's hooks ----

namespace captured {
std::mutex lock;
Bytes bytes;
Bytes take() {
  std::lock_guard<std::mutex> hold(lock);
  Bytes out;
  out.swap(bytes);
  return out;
}
size_t size() {
  std::lock_guard<std::mutex> hold(lock);
  return bytes.size();
}
}  // namespace captured

// What the reader hands to the recorder (recordingKind is 1 in the tests), instead of the
// recorder. The wrapped function is a C++ symbol: --wrap works on its mangled name.
void wrappedCapture(const uint8_t* bytes, uint32_t count) asm("__wrap__Z12captureBytesPKhj");
void wrappedCapture(const uint8_t* bytes, uint32_t count) {
  std::lock_guard<std::mutex> hold(captured::lock);
  captured::bytes.insert(captured::bytes.end(), bytes, bytes + count);
}

namespace hooks {
std::mutex lock;
std::atomic<int> asked{0};
std::atomic<int> withdrawnQuestions{0};
std::atomic<int> lost{0};
std::atomic<uint32_t> lostOpening{0};
int timerStarts = 0;  // window thread (the test) only, as the timer hooks
bool timerRuns = false;
bool printItems = false;  // helper process: print every PORT item
std::vector<std::tuple<int, std::string, int>> items;

void reset() {
  asked = 0;
  withdrawnQuestions = 0;
  lost = 0;
  lostOpening = 0;
  timerStarts = 0;
  timerRuns = false;
  items.clear();
}
}  // namespace hooks

void windowShowPortItem(uint8_t portIndex, const char* label, int opens) {
  hooks::items.emplace_back(portIndex, label, opens);
  if (hooks::printItems) printf("%d|%s|%d\n", portIndex, label, opens);
}

// The test plays the window side: it answers with answerLineError when it chooses.
void windowShowLineError() { ++hooks::asked; }
void windowWithdrawLineError() { ++hooks::withdrawnQuestions; }
// The reader's report of a lost device; the test hands it to onPortLost itself, as the
// window thread would, and ticks the timer by hand with the fake clock.
void windowReportPortLost(uint32_t opening) {
  hooks::lostOpening = opening;
  ++hooks::lost;
}
void windowStartReconnectTimer() {
  if (!hooks::timerRuns) ++hooks::timerStarts;
  hooks::timerRuns = true;
}
void windowStopReconnectTimer() { hooks::timerRuns = false; }

namespace {

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool waitFor(const std::function<bool()>& condition, int ms) {
  long long deadline = nowMs() + ms;
  while (!condition()) {
    if (nowMs() > deadline) return condition();
    usleep(2000);
  }
  return true;
}

// Runs `call` on a thread of its own and returns the seconds it took. A call still running
// after `seconds` is the fault under test (a close that waits for the device or for a reader
// that was never woken): it cannot be taken back, so the program ends here, saying so.
double bounded(const char* what, double seconds, const std::function<void()>& call) {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  long long began = nowMs();
  std::thread runner([&] {
    call();
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    ended.notify_all();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    if (!ended.wait_for(hold, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)),
                        [&] { return done; })) {
      fprintf(stderr, "FAILED: %s still runs after %.0f s: it hangs\n", what, seconds);
      fflush(stderr);
      _exit(3);
    }
  }
  runner.join();
  return static_cast<double>(nowMs() - began) / 1000.0;
}

void measure(const std::string& text) {
  printf("MEASURE %s\n", text.c_str());
  fflush(stdout);
}

void setString(StringGroup& group, int slot, const Bytes& bytes) {
  memcpy(group.slots[slot], bytes.data(), bytes.size());
  group.lengths[slot] = static_cast<uint8_t>(bytes.size());
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes everyByte() {
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  return all;
}

// The line as the keeper sees it (the shim shows the format the link asked for).
struct termios lineOf(int fd) {
  struct termios line;
  memset(&line, 0, sizeof line);
  tcgetattr(fd, &line);
  return line;
}

uint32_t rateOf(int fd) {
  struct termios2 line;
  memset(&line, 0, sizeof line);
  ioctl(fd, TCGETS2, &line);
  return line.c_ospeed;
}

// Runs this program again as a helper (helperMain) and returns its exit status; its output
// goes to *output when given.
int runHelper(const std::vector<std::string>& arguments, std::string* output = nullptr) {
  std::string command = "/proc/self/exe";
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  std::vector<std::string> all = {command};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    execv(command.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) got.append(buffer, buffer + n);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (output) *output = got;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- the fixture ----

class LinkTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  PtyPair pair;

  void SetUp() override {
    fake::recording = false;  // the reader's repaint requests over thousands of chunks
    hooks::reset();
    captured::take();
    settings.portIndex = 0;
    settings.baudRate = 9600;
    settings.dataBitsIndex = 0;
    settings.parityIndex = 0;
    settings.stopBitsIndex = 0;
    settings.dtrOn = 1;
    settings.rtsOn = 1;
    settings.stopOnError = 0;
    settings.crlfExecute = 0;
    settings.displayMode = ASCII;
    state.screenMode = ASCII;
    state.frozen = 0;
    state.recordingKind = 1;
    state.receivedCount = 0;
    state.transmittedCount = 0;
    state.errorCount = 0;
    rebuildMatchStates();
    ASSERT_TRUE(pair.start("com1")) << "socat's ptys did not come up";
  }

  void TearDown() override {
    bounded("closePort at the end of a test", 20, [] { closePort(); });
    state.recordingKind = 0;
    pair.stop();
  }

  void open() {
    ASSERT_EQ(openPort(0), 1) << "the device did not open";
  }

  void answerWith(int slot, const Bytes& request, const Bytes& answer) {
    setString(workArea->strings.r, slot, request);
    setString(workArea->strings.a, slot, answer);
    rebuildMatchStates();
  }

  // Waits until `count` received bytes have reached the recorder tap.
  Bytes received(size_t count, int ms = 10000) {
    waitFor([&] { return captured::size() >= count; }, ms);
    return captured::take();
  }
};

class PosixLink : public LinkTest {
  void SetUp() override {
    ASSERT_TRUE(shimLoaded()) << "run with the pty shim preloaded (LD_PRELOAD)";
    LinkTest::SetUp();
  }
};
class PosixPlain : public LinkTest {
  void SetUp() override {
    ASSERT_FALSE(shimLoaded()) << "run without the pty shim";
    LinkTest::SetUp();
  }
};
class PosixShared : public LinkTest {};

// ---- line settings ----

struct LineCase {
  uint32_t rate;
  uint8_t dataBitsIndex;  // 8, 7, 6, 5 data bits
  uint8_t parityIndex;    // NONE ODD EVEN MARK SPACE
  uint8_t stopBitsIndex;
  tcflag_t size;
  tcflag_t parity;  // PARENB, PARODD, CMSPAR as asked for
};

TEST_F(PosixLink, LineSettingsRawModeAndTheRateTheDeviceTook) {
  const LineCase cases[] = {
      {19200, 1, 2, 1, CS7, PARENB},
      {115200, 0, 0, 0, CS8, 0},
      {2400, 2, 1, 1, CS6, PARENB | PARODD},
      {300, 3, 3, 0, CS5, PARENB | PARODD | CMSPAR},
      {57600, 0, 4, 0, CS8, PARENB | CMSPAR},
      // No termios constant: asked for as a number, and the pty keeps it.
      {12800, 0, 0, 0, CS8, 0},
      {14400, 1, 2, 0, CS7, PARENB},
      {28800, 0, 0, 1, CS8, 0},
      {110, 0, 0, 0, CS8, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    settings.baudRate = c.rate;
    settings.dataBitsIndex = c.dataBitsIndex;
    settings.parityIndex = c.parityIndex;
    settings.stopBitsIndex = c.stopBitsIndex;
    reopenPort();
    ASSERT_TRUE(portIsOpen());
    struct termios line = lineOf(pair.keeper);
    EXPECT_EQ(line.c_cflag & CSIZE, c.size);
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.stopBitsIndex == 1);
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL | CRTSCTS), CREAD | CLOCAL);
    // With the driver's counters nothing is marked or translated.
    EXPECT_EQ(line.c_iflag, 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(rateOf(pair.keeper), c.rate);
    EXPECT_EQ(portAcceptedRate(), c.rate);
  }
  // Every byte value goes both ways unchanged: CR, LF, XON, XOFF, 0xFF, NUL.
  pair.write(everyByte());
  EXPECT_EQ(received(256), everyByte());
  transmit(everyByte().data(), 256);
  EXPECT_EQ(pair.read(256, 10000), everyByte());
  EXPECT_EQ(state.transmittedCount.load(), 256u);
  EXPECT_EQ(state.receivedCount.load(), 256u);
}

TEST_F(PosixPlain, WithoutCountersTheDriverMarksAndEveryByteComesThroughUnmarked) {
  open();
  struct termios line = lineOf(pair.keeper);
  EXPECT_EQ(line.c_iflag, static_cast<tcflag_t>(INPCK | PARMRK));
  // 0xFF comes doubled from the driver; runs of them end reads at every offset, so a doubled
  // byte is split between two reads too.
  Bytes stream = everyByte();
  stream.push_back('A');
  for (int i = 0; i < 299; ++i) stream.push_back(0xFF);
  stream.insert(stream.end(), {0x00, 0xFF, 0x00, 0x00, 'Z'});
  pair.write(stream);
  EXPECT_EQ(received(stream.size()), stream);
  EXPECT_EQ(state.receivedCount.load(), stream.size());
  EXPECT_EQ(state.errorCount.load(), 0u);
  // No modem-line ioctls on a plain pty: the port is open all the same.
  EXPECT_TRUE(portIsOpen());
}

// ---- modem lines ----

TEST_F(PosixLink, DtrAndRtsFollowTheSettingsDtrFirst) {
  const std::pair<int, int> cases[] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}, {1, 1}};
  for (auto [dtr, rts] : cases) {
    SCOPED_TRACE("dtr " + std::to_string(dtr) + " rts " + std::to_string(rts));
    settings.dtrOn = dtr;
    settings.rtsOn = rts;
    size_t before = pair.lineRecords().size();
    reopenPort();
    std::vector<std::pair<int, int>> records = pair.lineRecords();
    // Two requests per opening, DTR first: the first already has the new DTR.
    ASSERT_EQ(records.size(), before + 2);
    EXPECT_EQ(records[before].first, dtr);
    EXPECT_EQ(records.back(), std::make_pair(dtr, rts));
  }
  settings.dtrOn = 0;
  applyModemLines();
  EXPECT_EQ(pair.lineRecords().back(), std::make_pair(0, 1));
  settings.rtsOn = 0;
  applyModemLines();
  EXPECT_EQ(pair.lineRecords().back(), std::make_pair(0, 0));
}

// ---- line errors ----

TEST_F(PosixLink, ErrorsAreCountedOnePerEventWithTheirBytesHandled) {
  open();
  pair.injectError(0);  // frame, with no byte at all
  EXPECT_TRUE(waitFor([] { return state.errorCount == 1; }, 5000)) << state.errorCount;
  pair.injectError(2);  // parity, and bytes
  pair.write("hi");
  EXPECT_EQ(received(2), text("hi"));
  EXPECT_TRUE(waitFor([] { return state.errorCount == 2; }, 5000)) << state.errorCount;
  pair.injectError(1);  // overrun
  EXPECT_TRUE(waitFor([] { return state.errorCount == 3; }, 5000)) << state.errorCount;
  usleep(600000);
  EXPECT_EQ(state.errorCount.load(), 3u) << "an error counted twice";
  EXPECT_EQ(hooks::asked.load(), 0);
  // Each opening starts from 0.
  reopenPort();
  EXPECT_EQ(state.errorCount.load(), 0u);
}

TEST_F(PosixLink, StopOnErrorAsksThenDiscardsWhatCameAndGoesOn) {
  settings.stopOnError = 1;
  open();
  pair.injectError(2);
  ASSERT_TRUE(waitFor([] { return hooks::asked == 1; }, 5000)) << "no question";
  // Bytes that come while the question is open are read by nobody, and the answer discards
  // them.
  pair.write("zz");
  usleep(300000);
  EXPECT_EQ(captured::size(), 0u) << "bytes were read while the question was open";
  int purges = pair.inputPurges();
  answerLineError(1);  // Retry
  ASSERT_TRUE(waitFor([&] { return pair.inputPurges() > purges; }, 5000)) << "no purge";
  pair.write("ok!");
  EXPECT_EQ(received(3), text("ok!"));
  usleep(200000);
  EXPECT_EQ(captured::take(), Bytes()) << "bytes from before the answer came through";
  EXPECT_EQ(state.errorCount.load(), 0u);
  // An answer to no question changes nothing.
  answerLineError(0);
  pair.write("x");
  EXPECT_EQ(received(1), text("x"));

  // Cancel: the window side ends the program; the reader purges and goes on meanwhile.
  pair.injectError(0);
  ASSERT_TRUE(waitFor([] { return hooks::asked == 2; }, 5000)) << "no second question";
  purges = pair.inputPurges();
  answerLineError(0);
  ASSERT_TRUE(waitFor([&] { return pair.inputPurges() > purges; }, 5000));
  pair.write("c");
  EXPECT_EQ(received(1), text("c"));
  EXPECT_EQ(hooks::withdrawnQuestions.load(), 0);

  // Closing while the question is open answers it for the user: the close waits for nobody
  // and takes the box away.
  pair.injectError(1);
  ASSERT_TRUE(waitFor([] { return hooks::asked == 3; }, 5000));
  bounded("closePort while the line-error question is open", 5, [] { closePort(); });
  EXPECT_FALSE(portIsOpen());
  EXPECT_EQ(hooks::withdrawnQuestions.load(), 1);
  EXPECT_EQ(state.errorCount.load(), 0u);
  answerLineError(1);  // the box of a closed port: ignored
  open();
  pair.write("new");
  EXPECT_EQ(received(3), text("new"));
  EXPECT_EQ(hooks::asked.load(), 3);
}

// ---- writes and closing ----

TEST_F(PosixShared, WritesQueueBehindOneTheDeviceCannotTakeAndGoWhenItDoes) {
  open();
  // Output stopped: the device takes nothing, as with flow control or a hung instrument.
  ASSERT_EQ(tcflow(pair.keeper, TCOOFF), 0);
  // The reader is waiting for received bytes alone when the write goes in flight: it must be
  // told to wait for the device too.
  usleep(200000);
  Bytes sent;
  for (int i = 0; i < 200; ++i) {
    Bytes line = text("line " + std::to_string(i) + "\r\n");
    bounded("transmit to a device that takes nothing", 5,
            [&] { transmit(line.data(), static_cast<uint16_t>(line.size())); });
    sent.insert(sent.end(), line.begin(), line.end());
  }
  EXPECT_TRUE(portLink.writePending.load());
  EXPECT_EQ(state.transmittedCount.load(), 0u);
  EXPECT_EQ(pair.drain(200), Bytes());
  // The device takes again: the reader (woken when the write went in flight) sends the rest,
  // whole and in order.
  ASSERT_EQ(tcflow(pair.keeper, TCOON), 0);
  EXPECT_EQ(pair.read(sent.size(), 10000), sent);
  EXPECT_TRUE(waitFor([&] { return state.transmittedCount == sent.size(); }, 5000))
      << state.transmittedCount << " of " << sent.size();
  EXPECT_FALSE(portLink.writePending.load());
}

TEST_F(PosixShared, TheQueueTakesWholeTransmitsUpToItsSizeAndDropsTheRestWhole) {
  EXPECT_EQ(transmitRoom(), 0u) << "room with no port open";
  open();
  EXPECT_EQ(transmitRoom(), kWriteCapacity);
  ASSERT_EQ(tcflow(pair.keeper, TCOOFF), 0);
  Bytes block(60000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  Bytes tail(kWriteCapacity - block.size(), 'T');
  // The first block in flight, the second queued; the third does not fit and goes nowhere,
  // the tail fits exactly, then not one byte more.
  transmit(block.data(), static_cast<uint16_t>(block.size()));
  EXPECT_EQ(transmitRoom(), kWriteCapacity) << "the queue behind the first write";
  transmit(block.data(), static_cast<uint16_t>(block.size()));
  EXPECT_EQ(transmitRoom(), kWriteCapacity - block.size());
  transmit(block.data(), static_cast<uint16_t>(block.size()));
  EXPECT_EQ(transmitQueued(), block.size()) << "part of a transmit was queued";
  transmit(tail.data(), static_cast<uint16_t>(tail.size()));
  EXPECT_EQ(transmitRoom(), 0u);
  uint8_t one = '!';
  transmit(&one, 1);
  EXPECT_EQ(transmitQueued(), kWriteCapacity);
  ASSERT_EQ(tcflow(pair.keeper, TCOON), 0);
  Bytes want = block;
  want.insert(want.end(), block.begin(), block.end());
  want.insert(want.end(), tail.begin(), tail.end());
  Bytes got = pair.read(want.size(), 20000);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the bytes that left differ from the two blocks and the tail";
  EXPECT_EQ(pair.drain(300), Bytes()) << "bytes beyond the queue left";
  EXPECT_TRUE(waitFor([&] { return state.transmittedCount == want.size(); }, 5000));
  EXPECT_EQ(transmitRoom(), kWriteCapacity);
}

TEST_F(PosixShared, CloseWithAWriteInFlightOrADeviceTakingNothingReturnsAtOnce) {
  int descriptors = openDescriptors();
  int threads = runningThreads();
  // A device that takes nothing at all.
  open();
  ASSERT_EQ(tcflow(pair.keeper, TCOOFF), 0);
  Bytes block(40000, 'x');
  transmit(block.data(), 40000);
  transmit(block.data(), 40000);
  double spent = bounded("closePort with a device taking nothing", 5, [] {
    EXPECT_EQ(closePort(), 1);
  });
  measure("close with a device taking nothing: " + std::to_string(spent) + " s");
  EXPECT_EQ(state.transmittedCount.load(), 0u);
  ASSERT_EQ(tcflow(pair.keeper, TCOON), 0);
  pair.drain(200);

  // A write the device took part of: the peer reads nothing, so the ptys fill up.
  open();
  Bytes big(65535);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 40 && !(portLink.writePending && transmitQueued() > 0); ++i)
    transmit(big.data(), 65535);
  ASSERT_TRUE(portLink.writePending.load()) << "the ptys took 2.6 MB";
  spent = bounded("closePort with a write in flight", 5, [] { EXPECT_EQ(closePort(), 1); });
  measure("close with a write in flight: " + std::to_string(spent) + " s");
  uint32_t counted = state.transmittedCount;
  size_t arrived = pair.drain(300).size();
  EXPECT_GT(counted, 0u);
  EXPECT_LE(arrived, counted) << "more arrived than was counted";
  EXPECT_LT(counted, 40u * 65535u);
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(runningThreads(), threads);
  EXPECT_EQ(closePort(), 0);
  // The device works again after it all.
  open();
  pair.write("back");
  EXPECT_EQ(received(4), text("back"));
}

TEST_F(PosixPlain, CloseWakesAnIdleReader) {
  // No counters here, so the idle reader waits in poll() with no time-out: only the wake-up
  // ends it.
  for (int i = 0; i < 20; ++i) {
    open();
    usleep(i % 5 == 0 ? 50000 : 1000);
    bounded("closePort with an idle reader", 5, [] { EXPECT_EQ(closePort(), 1); });
  }
}

TEST_F(PosixShared, CloseDuringAStreamAndAWriteFromTheReaderThread) {
  // Every "PING\r" is answered from the reader thread while the peer streams and the window
  // thread closes and opens again.
  answerWith(0, text("PING\r"), text("PONG\r\n"));
  open();
  std::atomic<bool> streaming{true};
  std::thread stream([&] {
    Bytes lines;
    for (int i = 0; i < 8; ++i) {
      Bytes line = text("PING\r0123456789abcdefghijklmnopqrstuvwxyz\r\n");
      lines.insert(lines.end(), line.begin(), line.end());
    }
    while (streaming) {
      pair.write(lines);
      usleep(500);
    }
  });
  for (int i = 0; i < 50; ++i) {
    usleep(10000);
    bounded("closePort during a stream", 5, [] { EXPECT_EQ(closePort(), 1); });
    open();
  }
  streaming = false;
  stream.join();
  EXPECT_GT(state.receivedCount.load(), 0u);
}

// ---- a vanishing device ----

// The title while the link waits for COM1 to come back.
std::string lostTitle() {
  char title[kScratchCapacity];
  lostPortTitleText(0, title, sizeof title);
  return title;
}

// Ends socat: the ptys go with it, the links stay behind pointing at nothing.
void vanish(PtyPair& pair) {
  kill(pair.socat, SIGKILL);
  waitpid(pair.socat, nullptr, 0);
  pair.socat = -1;
  close(pair.keeper);
  close(pair.peer);
  pair.keeper = pair.peer = -1;
}

TEST_F(PosixShared, ADeviceThatVanishesIsReportedAtOnceAndReopenedWhenItReturns) {
  answerWith(0, text("PING\r"), text("PONG\r\n"));
  settings.dtrOn = 1;
  settings.rtsOn = 0;
  int threads = runningThreads();
  open();
  uint32_t opening = portLink.opening;
  std::atomic<bool> streaming{true};
  std::thread stream([&] {
    while (streaming) {
      pair.write("0123456789abcdefghijklmnopqrstuvwxyz\r\n");
      usleep(1000);
    }
  });
  usleep(300000);
  pid_t socat = pair.socat;
  kill(socat, SIGKILL);  // the ptys go with it
  waitpid(socat, nullptr, 0);
  pair.socat = -1;
  streaming = false;
  stream.join();
  ASSERT_TRUE(waitFor([] { return hooks::lost == 1; }, 5000)) << "the loss was not reported";
  EXPECT_EQ(hooks::lostOpening.load(), opening) << "the report names another opening";
  // The reader has ended, the port counts as open until the window thread closes it, and
  // nothing spins.
  EXPECT_TRUE(waitFor([&] { return runningThreads() == threads; }, 5000));
  EXPECT_TRUE(portIsOpen());
  double cpu = cpuSeconds();
  usleep(1000000);
  double idle = cpuSeconds() - cpu;
  measure("CPU with the device gone: " + std::to_string(100 * idle) + " % of a core");
  EXPECT_LT(idle, 0.3);
  Bytes ping = text("PING\r");
  transmit(ping.data(), 5);  // goes nowhere, waits for nothing
  EXPECT_EQ(hooks::lost.load(), 1);

  // The window thread takes the report: the opening is closed, the title says so, the timer
  // runs. A report of an opening that is not the open one changes nothing.
  fake::milliseconds = 10000;
  onPortLost(opening + 1);
  EXPECT_TRUE(portIsOpen()) << "a stale report closed the port";
  onPortLost(opening);
  EXPECT_FALSE(portIsOpen());
  EXPECT_TRUE(reconnectWaiting());
  EXPECT_EQ(fake::windowText(), lostTitle());
  EXPECT_TRUE(hooks::timerRuns);
  close(pair.keeper);
  close(pair.peer);
  pair.keeper = pair.peer = -1;
  // Ticks: none due too soon; a due one tries the missing device and waits on.
  fake::milliseconds = 10100;
  onReconnectTimer();
  fake::milliseconds = 10500;
  onReconnectTimer();
  EXPECT_FALSE(portIsOpen());
  EXPECT_TRUE(reconnectWaiting());
  EXPECT_TRUE(hooks::timerRuns);
  EXPECT_EQ(fake::windowText(), lostTitle());

  // A new device at the same path: the next due tick opens it with the settings, the summary
  // comes back and the timer stops.
  ASSERT_TRUE(pair.start("com1"));
  fake::milliseconds = 10700;
  onReconnectTimer();
  EXPECT_FALSE(portIsOpen()) << "a try before its time";
  fake::milliseconds = 11000;
  onReconnectTimer();
  ASSERT_TRUE(portIsOpen()) << "the device that came back was not opened";
  EXPECT_FALSE(reconnectWaiting());
  EXPECT_FALSE(hooks::timerRuns);
  EXPECT_EQ(hooks::timerStarts, 1);
  EXPECT_NE(fake::windowText(), lostTitle());
  EXPECT_NE(fake::windowText().find("COM1"), std::string::npos) << fake::windowText();
  pair.write("PING\r");
  EXPECT_EQ(pair.read(6, 10000), text("PONG\r\n"));
  if (shimLoaded()) {
    ASSERT_FALSE(pair.lineRecords().empty());
    EXPECT_EQ(pair.lineRecords().back(), std::make_pair(1, 0)) << "DTR and RTS after the return";
  }
  EXPECT_EQ(hooks::lost.load(), 1);
}

TEST_F(PosixShared, AnOpeningOrClosingTheUserAsksForEndsTheWaitAtOnce) {
  struct Case {
    const char* what;
    std::function<void()> act;
    bool opens;
  };
  const Case cases[] = {
      {"closePort", [] { closePort(); }, false},
      {"openPort of the lost port", [] { openPort(0); }, true},
      {"reopenPort", [] { reopenPort(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hooks::reset();
    open();
    uint32_t opening = portLink.opening;
    vanish(pair);
    ASSERT_TRUE(waitFor([] { return hooks::lost == 1; }, 5000)) << "the loss was not reported";
    fake::milliseconds = 20000;
    onPortLost(opening);
    ASSERT_TRUE(reconnectWaiting());
    ASSERT_TRUE(hooks::timerRuns);
    ASSERT_TRUE(pair.start("com1"));
    c.act();
    EXPECT_FALSE(reconnectWaiting());
    EXPECT_FALSE(hooks::timerRuns) << "the timer runs on";
    EXPECT_EQ(portIsOpen(), c.opens);
    EXPECT_NE(fake::windowText(), lostTitle());
    // Later ticks (one already queued) open nothing.
    closePort();
    fake::milliseconds = 30000;
    onReconnectTimer();
    EXPECT_FALSE(portIsOpen()) << "a tick after the end of the wait opened the port";
  }
}

TEST_F(PosixShared, ALossReportedByAnEarlierOpeningIsIgnored) {
  open();
  uint32_t opening = portLink.opening;
  vanish(pair);
  ASSERT_TRUE(waitFor([] { return hooks::lost == 1; }, 5000));
  // The user reopens before the report reaches the window thread, on a device back already.
  ASSERT_TRUE(pair.start("com1"));
  reopenPort();
  ASSERT_TRUE(portIsOpen());
  onPortLost(opening);
  EXPECT_TRUE(portIsOpen()) << "the report of the earlier opening closed the new one";
  EXPECT_FALSE(reconnectWaiting());
  EXPECT_FALSE(hooks::timerRuns);
}

TEST_F(PosixShared, AnIdleDeviceThatVanishesIsReportedToo) {
  open();
  usleep(100000);
  kill(pair.socat, SIGKILL);
  waitpid(pair.socat, nullptr, 0);
  pair.socat = -1;
  EXPECT_TRUE(waitFor([] { return hooks::lost == 1; }, 5000)) << "the loss was not reported";
  bounded("closePort after the device went", 5, [] { EXPECT_EQ(closePort(), 1); });
  EXPECT_EQ(openPort(0), 0) << "a device that is gone opened";
}

// ---- idle ----

TEST_F(PosixShared, AnOpenPortCostsNoCpuWhileIdle) {
  open();
  usleep(200000);
  double cpu = cpuSeconds();
  usleep(2000000);
  double idle = (cpuSeconds() - cpu) / 2.0;
  measure("CPU of an idle open port: " + std::to_string(100 * idle) + " % of a core");
  EXPECT_LT(idle, 0.05) << "the reader spins";
}

// ---- soaks ----

struct SoakCase {
  const char* name;
  ScreenMode mode;
  int pairs;
};

void soak(LinkTest& test, PtyPair& pair, const SoakCase& c, int requests) {
  std::vector<Bytes> asks, answers;
  for (int n = 0; n < c.pairs; ++n) {
    // HEX: binary requests and answers (0xFF, NUL, XON, XOFF among them).
    Bytes ask = c.mode == HEX ? Bytes{0xFF, 'Q', static_cast<uint8_t>('1' + n), 0x00, '\r'}
                              : text("Q" + std::to_string(n + 1) + "\r");
    Bytes answer = text("ANSWER " + std::to_string(n + 1) + " ");
    for (int k = 0; k < 30; ++k)
      answer.push_back(c.mode == HEX ? static_cast<uint8_t>(n * 37 + k * 11 + 0xF0)
                                     : static_cast<uint8_t>('0' + k % 10));
    answer.push_back('\r');
    answer.push_back('\n');
    setString(workArea->strings.r, n, ask);
    setString(workArea->strings.a, n, answer);
    asks.push_back(ask);
    answers.push_back(answer);
  }
  rebuildMatchStates();
  settings.displayMode = c.mode;
  state.screenMode = c.mode;
  state.recordingKind = 0;
  ASSERT_EQ(openPort(0), 1);
  uint64_t askedBytes = 0, answerBytes = 0;
  long long began = nowMs();
  for (int i = 0; i < requests; ++i) {
    int k = i % c.pairs;
    pair.write(asks[k]);
    Bytes got = pair.read(answers[k].size(), 15000);
    ASSERT_EQ(got, answers[k]) << c.name << ": answer " << i + 1 << " of " << requests;
    askedBytes += asks[k].size();
    answerBytes += answers[k].size();
  }
  double spent = static_cast<double>(nowMs() - began) / 1000.0;
  EXPECT_EQ(pair.drain(500), Bytes()) << c.name << ": an answer too many";
  EXPECT_EQ(state.receivedCount.load(), askedBytes);
  EXPECT_TRUE(waitFor([&] { return state.transmittedCount == answerBytes; }, 5000));
  char line[200];
  snprintf(line, sizeof line,
           "answer soak %s, %d pair(s): %d of %d answers whole in %.1f s (%.3f ms a round trip)",
           c.name, c.pairs, requests, requests, spent, 1000 * spent / requests);
  measure(line);
  (void)test;
}

int soakRequests() {
  const char* set = getenv("TALVO_SOAK_REQUESTS");
  return set ? atoi(set) : 10000;
}

TEST_F(PosixShared, AnswerSoakAscii) { soak(*this, pair, {"ASCII", ASCII, 1}, soakRequests()); }
TEST_F(PosixShared, AnswerSoakHex) { soak(*this, pair, {"HEX", HEX, 9}, soakRequests()); }

// ---- a stream ----

// Reads `count` bytes from `device` with the plainest poll() loop: the yardstick.
double rawLoopSeconds(PtyPair& pair, size_t count, const Bytes& pattern) {
  int fd = open(pair.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct termios line;
  tcgetattr(fd, &line);
  cfmakeraw(&line);
  tcsetattr(fd, TCSANOW, &line);
  long long began = nowMs();
  std::thread writer([&] {
    for (size_t sent = 0; sent < count; sent += pattern.size()) pair.write(pattern);
  });
  size_t got = 0;
  uint8_t buffer[65536];
  while (got < count) {
    struct pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, 10000) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got += static_cast<size_t>(n);
  }
  double spent = static_cast<double>(nowMs() - began) / 1000.0;
  writer.join();
  close(fd);
  return got == count ? spent : -1;
}

TEST_F(PosixShared, AStreamArrivesWholeWithNoByteLost) {
  const char* set = getenv("TALVO_STREAM_BYTES");
  size_t count = set ? static_cast<size_t>(atol(set)) : 2u << 20;
  Bytes pattern(65536);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>((i * 131) >> 3);
  count -= count % pattern.size();
  const std::pair<const char*, ScreenMode> modes[] = {{"ASCII", ASCII}, {"HEX", HEX}};
  for (auto [name, mode] : modes) {
    SCOPED_TRACE(name);
    settings.displayMode = mode;
    state.screenMode = mode;
    state.receivedCount = 0;
    double raw = rawLoopSeconds(pair, count, pattern);
    ASSERT_GT(raw, 0) << "the poll() loop did not get the stream";
    open();
    long long began = nowMs();
    std::thread writer([&] {
      for (size_t sent = 0; sent < count; sent += pattern.size()) pair.write(pattern);
    });
    // The reader counts a chunk before it hands it on: wait for both, or the last chunk may
    // be counted yet not captured when the capture is taken.
    bool whole = waitFor(
        [&] { return state.receivedCount >= count && captured::size() >= count; }, 60000);
    double spent = static_cast<double>(nowMs() - began) / 1000.0;
    writer.join();
    ASSERT_TRUE(whole) << state.receivedCount << " of " << count << " bytes received, "
                       << captured::size() << " captured";
    Bytes got = captured::take();
    ASSERT_EQ(got.size(), count);
    for (size_t at = 0; at < count; at += pattern.size())
      ASSERT_TRUE(memcmp(got.data() + at, pattern.data(), pattern.size()) == 0)
          << "the stream differs in the block at " << at;
    char figures[200];
    snprintf(figures, sizeof figures,
             "stream of %zu bytes in %s: poll() loop %.2f MB/s, the reader %.2f MB/s (%.2fx)",
             count, name, count / raw / 1e6, count / spent / 1e6, raw / spent);
    measure(figures);
    ASSERT_EQ(closePort(), 1);
  }
}

// ---- reopening ----

TEST_F(PosixShared, ReopeningDuringAStreamKeepsDescriptorsAndThreadsFlat) {
  const char* set = getenv("TALVO_SOAK_REOPENS");
  int reopens = set ? atoi(set) : 1000;
  answerWith(0, text("PING\r"), text("PONG\r\n"));
  open();
  std::atomic<bool> streaming{true};
  std::atomic<uint64_t> streamed{0};
  std::thread stream([&] {
    Bytes line = text("0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\r\n");
    while (streaming) {
      pair.write(line);
      streamed += line.size();
      usleep(200);
    }
  });
  for (int i = 0; i < 20; ++i) reopenPort();
  int descriptors = openDescriptors();
  int threads = runningThreads();
  long long began = nowMs();
  std::vector<std::pair<int, int>> samples;
  for (int quarter = 0; quarter < 4; ++quarter) {
    for (int i = 0; i < reopens / 4; ++i) {
      settings.baudRate = i % 2 ? 9600 : 19200;
      reopenPort();
      ASSERT_TRUE(portIsOpen()) << "reopening " << quarter * (reopens / 4) + i + 1;
      // Every tenth opening receives some of the stream before it is closed again.
      if (i % 10 == 0) {
        uint32_t before = state.receivedCount;
        ASSERT_TRUE(waitFor([&] { return state.receivedCount != before; }, 5000))
            << "nothing received after reopening " << quarter * (reopens / 4) + i + 1;
      }
    }
    samples.emplace_back(openDescriptors(), runningThreads());
  }
  double spent = static_cast<double>(nowMs() - began) / 1000.0;
  streaming = false;
  stream.join();
  std::string figures;
  for (auto [d, t] : samples) figures += " (" + std::to_string(d) + ", " + std::to_string(t) + ")";
  measure(std::to_string(reopens) + " reopenings during a stream in " + std::to_string(spent) +
          " s: (descriptors, threads) (" + std::to_string(descriptors) + ", " +
          std::to_string(threads) + ") before," + figures + " after each quarter; " +
          std::to_string(streamed.load()) + " bytes streamed, " +
          std::to_string(state.receivedCount.load()) + " received");
  for (auto [d, t] : samples) {
    EXPECT_EQ(d, descriptors) << "descriptors over the reopenings";
    EXPECT_EQ(t, threads) << "threads over the reopenings";
  }
  EXPECT_GT(state.receivedCount.load(), 0u);
  // The link still answers.
  pair.drain(300);
  pair.write("PING\r");
  EXPECT_EQ(pair.read(6, 10000), text("PONG\r\n"));
}

// ---- exclusive use and the COM table ----

TEST_F(PosixShared, APortHeldHereOpensNowhereElse) {
  open();
  // The table is made: COM1 is the pair's link, shown by its whole path (it is not in /dev),
  // and no number takes a new path any more.
  EXPECT_EQ(std::string(portDevicePath(0)), pair.device);
  EXPECT_EQ(std::string(portDeviceLabel(0)), pair.device);
  EXPECT_EQ(std::string(portDevicePath(16)), "");
  EXPECT_EQ(setPortPath(3, "/tmp/elsewhere"), 0);
  EXPECT_EQ(setDeviceFolder("/tmp"), 0);
  EXPECT_EQ(std::string(portDevicePath(3)), "");
  std::string items;
  // Another program: its openPort and its probe both find the port busy.
  EXPECT_EQ(runHelper({"--try-open", pair.device}), 10) << "a second program opened the port";
  EXPECT_EQ(runHelper({"--table", shimFolder() + "/none", "COM1=" + pair.device}, &items), 0);
  EXPECT_EQ(items.substr(0, items.find('\n')), "0|" + pair.device + "|0");
  // For anyone but root, the device itself refuses a second open (TIOCEXCL).
  std::string pts = "/dev/pts/" + std::to_string(pair.pts);
  chmod(pts.c_str(), 0666);
  EXPECT_EQ(runHelper({"--raw-open", pts}), 16) << "a second open was not refused with EBUSY";
  // Once closed, both may open it: the exclusive mode does not outlive the opening although
  // the keeper still holds the device.
  ASSERT_EQ(closePort(), 1);
  EXPECT_EQ(runHelper({"--raw-open", pts}), 0);
  EXPECT_EQ(runHelper({"--try-open", pair.device}), 11);
}

// A folder of device links: the order, the families, what is left out, --port paths, labels.
TEST(PosixTable, ComNumbersGoToTheDevicesInLauncherOrderAroundTheGivenPaths) {
  std::string devices = shimFolder() + "/devices";
  mkdir(devices.c_str(), 0755);
  auto pty = [] {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    return master;
  };
  int a = pty(), b = pty(), c = pty(), d = pty();
  std::string ptsA = ptsname(a), ptsB = ptsname(b), ptsC = ptsname(c), ptsD = ptsname(d);
  auto link = [&](const std::string& target, const char* name) {
    std::string path = devices + "/" + name;
    unlink(path.c_str());
    symlink(target.c_str(), path.c_str());
  };
  link(ptsA, "ttyS10");
  link(ptsB, "ttyS2");
  link(ptsC, "ttyUSB1");
  link("/dev/null", "ttyACM0");  // a character device, but no terminal
  link(ptsD, "ttyUSB");          // no number: no serial device name
  link(ptsD, "console");
  FILE* plain = fopen((devices + "/ttyS3").c_str(), "w");  // no device at all
  if (plain) fclose(plain);
  // ttyS2 is held by this process.
  int held = open(ptsB.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> items;  // COM1.. as "index|label|opens", the rest empty
    int opened;
  };
  std::string none = shimFolder() + "/none";
  const Case cases[] = {
      {{},
       {"0|" + devices + "/ttyUSB1|1", "1|" + devices + "/ttyACM0|0", "2|" + devices + "/ttyS2|0",
        "3|" + devices + "/ttyS10|1"},
       2},
      // A given path keeps its number, the devices fill the rest from COM1; the device it
      // names (ttyS10 is ptsA) gets no second number.
      {{"COM2=" + ptsA, "COM4=" + none},
       {"0|" + devices + "/ttyUSB1|1", "1|" + ptsA.substr(5) + "|1", "2|" + devices + "/ttyACM0|0",
        "3|" + none + "|0", "4|" + devices + "/ttyS2|0"},
       2},
      {{"COM1=" + ptsD},
       {"0|" + ptsD.substr(5) + "|1", "1|" + devices + "/ttyUSB1|1",
        "2|" + devices + "/ttyACM0|0", "3|" + devices + "/ttyS2|0", "4|" + devices + "/ttyS10|1"},
       3},
  };
  for (const Case& k : cases) {
    std::vector<std::string> arguments = {"--table", devices};
    arguments.insert(arguments.end(), k.options.begin(), k.options.end());
    std::string output;
    int opened = runHelper(arguments, &output);
    std::vector<std::string> items = k.items;
    for (size_t n = items.size(); n < kPortCount; ++n) items.push_back(std::to_string(n) + "||0");
    std::string want;
    for (const std::string& item : items) want += item + "\n";
    EXPECT_EQ(output, want) << "options: " << (k.options.empty() ? "none" : k.options[0]);
    EXPECT_EQ(opened, k.opened);
  }
  close(held);
  for (int fd : {a, b, c, d}) close(fd);
}

// ---- the helper process ----

int helperMain(int argc, char** argv) {
  std::string mode = argv[1];
  if (mode == "--try-open" && argc == 3) {
    TestWorkArea area;
    setDeviceFolder((shimFolder() + "/none").c_str());
    setPortPath(0, argv[2]);
    int opened = openPort(0);
    if (opened) closePort();
    return 10 + opened;
  }
  if (mode == "--raw-open" && argc == 3) {
    // As a user who is not root, for whom TIOCEXCL holds.
    if (geteuid() == 0) {
      struct passwd* nobody = getpwnam("nobody");
      if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 40;
    }
    int fd = open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) return 0;
    return errno == EBUSY ? 16 : 30;
  }
  if (mode == "--table" && argc >= 3) {
    setDeviceFolder(argv[2]);
    for (int i = 3; i < argc; ++i) {
      uint8_t index;
      const char* path;
      if (!parsePortOption(argv[i], &index, &path) || !setPortPath(index, path)) return 50;
    }
    hooks::printItems = true;
    int opened = enumeratePorts();
    fflush(stdout);
    return opened;
  }
  return 60;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strncmp(argv[1], "--", 2) == 0 && strncmp(argv[1], "--gtest", 7) != 0) {
    adoptShimFolder();
    return helperMain(argc, argv);
  }
  makeShimFolder();
  std::string none = shimFolder() + "/none";
  mkdir(none.c_str(), 0755);
  // COM1 is the pair's link for every test; the machine's own devices stay out of the table.
  setDeviceFolder(none.c_str());
  setPortPath(0, (shimFolder() + "/com1").c_str());
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::string remove = "rm -rf '" + shimFolder() + "'";
  if (system(remove.c_str()) != 0) fprintf(stderr, "could not remove %s\n", shimFolder().c_str());
  return result;
}
