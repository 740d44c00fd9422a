// A virtual serial device for the tests of the native serial link: a socat pair of ptys whose
// one end (`device`, a link at a fixed path, so the link's COM table made once per process
// holds for every test) is what the program opens and whose other end (`peer`) the test reads
// and writes. A keeper holds the device end open for the whole test, so that socat lives on
// when the program closes its port, and serves the test's look at the line settings.
//
// The pty shim (tests/wine/pty_shim.c), when preloaded, answers the modem-line and error-counter
// requests a pty lacks and writes what it saw into the shim folder (shimFolder()).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The folder of the test run: the shim's files and the device links. Made at start-up.
const std::string& shimFolder();
void makeShimFolder();
// A helper process takes the folder of the run that started it.
void adoptShimFolder();
// Whether the pty shim is loaded into this process (a pty then answers TIOCMBIS).
bool shimLoaded();

struct PtyPair {
  std::string device;  // the link the program opens
  std::string peerPath;
  pid_t socat = -1;
  int keeper = -1;
  int peer = -1;
  int pts = -1;  // N of /dev/pts/N behind `device`

  // Starts socat with links `name` and `name`-peer in the shim folder; false when the ptys do
  // not show up within 10 s.
  bool start(const std::string& name);
  // Ends socat (the device vanishes) and closes the test's descriptors.
  void stop();
  ~PtyPair() { stop(); }

  void write(const std::vector<uint8_t>& bytes);
  void write(const std::string& text) { write(std::vector<uint8_t>(text.begin(), text.end())); }
  // Reads until `count` bytes have come or `ms` milliseconds have passed; returns what came.
  std::vector<uint8_t> read(size_t count, int ms);
  // Reads whatever comes until the line has been quiet for `quietMs`.
  std::vector<uint8_t> drain(int quietMs);

  // The shim's record of the modem lines: every (dtr, rts) set on the device, in order.
  std::vector<std::pair<int, int>> lineRecords() const;
  // The shim's count of purges ("both" or "in") of the device's receive queue.
  int inputPurges() const;
  // Raises one of the shim's error counters of the device: 0 frame, 1 overrun, 2 parity.
  void injectError(int kind);
};

// Entries of /proc/self/fd and /proc/self/task.
int openDescriptors();
int runningThreads();
// User plus system CPU time of this process, in seconds.
double cpuSeconds();
