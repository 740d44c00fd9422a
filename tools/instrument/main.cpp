// talvo-instrument: puts the simulated instrument (instrument.h) on a serial device or pty.
// One thread, one poll loop: read what arrives, answer, send what is due, sleep until the next
// thing is due. It ends on SIGINT, SIGTERM or SIGHUP, or when the device goes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "instrument.h"

namespace {

// Bytes of unsent answers kept while the device takes none; beyond this the newest are dropped and
// the oldest stay.
constexpr size_t kPendingMax = 65536;

// volatile sig_atomic_t is the type a signal handler may portably write; the handler does no more
// than set it, and the main loop does the closing down.
volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// Seconds from an arbitrary start, good only for differences. Setting the wall clock does not move
// it, so prompts and readings keep their intervals.
double monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void printHelp(FILE* to) {
  std::fprintf(to,
               "usage: talvo-instrument [options] DEVICE\n"
               "\n"
               "A simulated bench instrument on a serial device or pty, for trying the Talvo\n"
               "terminal without hardware. Give it one end of a virtual serial pair and the\n"
               "terminal the other, for example:\n"
               "\n"
               "  socat pty,raw,echo=0,link=/tmp/com1 pty,raw,echo=0,link=/tmp/instrument &\n"
               "  talvo-instrument /tmp/instrument\n"
               "\n"
               "(make run and the talvo launcher make such a pair in a folder of their own,\n"
               "${TMPDIR:-/tmp}/talvo-run.XXXXXX/com1 and .../instrument, map its com1 as\n"
               "COM1 and remove the folder when the terminal ends.)\n"
               "\n"
               "Options:\n"
               "  -b, --baud RATE      line speed on a real serial device (default 9600); the\n"
               "                       character format is always 8 data bits, no parity, 1 stop\n"
               "  -r, --ready SECONDS  send READY? every SECONDS until GO arrives (default 3;\n"
               "                       0: never)\n"
               "  -l, --log FILE       append every line received and sent to FILE, bytes\n"
               "                       outside 32..126 as <XX>\n"
               "  -h, --help           this text\n"
               "\n"
               "What it understands (commands end in CR or LF; case does not matter):\n"
               "  *IDN?         answers its identity line: %s\n"
               "  MEAS?         answers one reading, a voltage such as +5.01234E+00\n"
               "  STREAM ON     sends a reading every 100 ms; STREAM OFF stops\n"
               "  ECHO ON       sends every received byte back at once; ECHO OFF stops\n"
               "  GO            answers RUNNING and ends the READY? prompt\n"
               "  *RST          stream and echo off, the READY? prompt starts again\n"
               "  HELP?         answers the list of commands\n"
               "  a line longer than 256 characters answers ERROR -112,\"Program mnemonic too\n"
               "                long\"\n"
               "  anything else answers ERROR -113,\"Undefined header\"\n"
               "  STX <payload> ETX <LRC>\n"
               "                a frame (STX 02h, ETX 03h): answered with ACK (06h) when LRC\n"
               "                is right, NAK (15h) when not. LRC = the two's complement of\n"
               "                the byte sum of STX, payload and ETX: the LRC that the\n"
               "                terminal's checksum line shows for the string STX payload ETX.\n"
               "Answers end in CR LF. With a READY? pair in the terminal's RESPONSES (R1 =\n"
               "READY?, A1 = GO and CR) the terminal answers the prompt itself.\n",
               kIdentity);
}

// Returns 0 for a rate not listed. main relies on that to refuse the option, which also covers
// text without a number, since strtol makes it 0.
speed_t speedFor(long rate) {
  switch (rate) {
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

// Raw 8-N-1 at `speed`, no flow control; ignores the modem lines.
bool configure(int fd, speed_t speed) {
  termios settings;
  // This fails on anything that is not a terminal, which is how main tells a plain file from a
  // serial device or pty.
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw already sets 8 data bits without parity, but leaves the stop bits and hardware flow
  // control as the last user of the device had them.
  settings.c_cflag &= ~(CSTOPB | CRTSCTS);
  // With both at zero a read never waits for more bytes. It may then return 0 merely because
  // nothing is there, so main reads only after poll has reported input.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Log lines of a piece: bytes outside 32..126 as <XX>; a sent piece is cut after each LF
// (answers end in CR LF), a received one arrives already cut.
void logPiece(FILE* log, const char* direction, const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 32 && c <= 126) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      text += hex;
    }
    // The LF is already in the text as <0A>, so RUNNING is logged as "> RUNNING<0D><0A>". Two
    // answers sent in one piece become two log lines.
    if (c == '\n' && direction[0] == '>') {
      std::fprintf(log, "%s %s\n", direction, text.c_str());
      text.clear();
    }
  }
  // What has no closing LF is written too, such as a lone ACK: "> <06>".
  if (!text.empty()) std::fprintf(log, "%s %s\n", direction, text.c_str());
}

// The log of the line, one line of text per line said, in the order the lines were complete.
// Received bytes come a few at a time (a typist sends one per key) while readings go out, so
// they are gathered on their own: a received line is written at its CR or LF, and a frame
// when its ACK or NAK goes out.
struct LineLog {
  // Null when no log was asked for; logReceived and logSent then return at once, so `heard` stays
  // empty and logHeardSoFar never reaches logPiece.
  FILE* file = nullptr;
  std::string heard;
};

void logHeardSoFar(LineLog& log) {
  if (log.heard.empty()) return;
  logPiece(log.file, "<", log.heard);
  log.heard.clear();
}

void logReceived(LineLog& log, const uint8_t* bytes, size_t count) {
  if (!log.file) return;
  for (size_t i = 0; i < count; ++i) {
    log.heard += static_cast<char>(bytes[i]);
    // CR LF therefore gives two log lines, the second holding only <0A>. A CR or LF inside a
    // frame's payload cuts the frame's log the same way.
    if (bytes[i] == '\r' || bytes[i] == '\n') logHeardSoFar(log);
  }
  std::fflush(log.file);
}

// Takes answers as they are made, not as the device accepts them, so the log can show bytes that
// are later dropped from `pending`. Flushing each time lets the log be followed while the program
// runs.
void logSent(LineLog& log, const std::string& bytes) {
  if (!log.file || bytes.empty()) return;
  if (bytes.find(static_cast<char>(kAck)) != std::string::npos ||
      bytes.find(static_cast<char>(kNak)) != std::string::npos)
    logHeardSoFar(log);
  logPiece(log.file, ">", bytes);
  std::fflush(log.file);
}

}  // namespace

// Exit status: 2 for a wrong command line, 1 when the device or log cannot be opened or poll
// fails, 0 after a stop signal or when the device goes away.
int main(int argc, char** argv) {
  const char* device = nullptr;
  const char* logPath = nullptr;
  long rate = 9600;
  double promptSeconds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the option's argument and moves `i` past it, so call it just once per option. It does
    // not return when the argument is missing.
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "talvo-instrument: %s needs %s\n", arg.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      printHelp(stdout);
      return 0;
    } else if (arg == "-b" || arg == "--baud") {
      rate = std::strtol(value("a rate"), nullptr, 10);
      if (speedFor(rate) == 0) {
        std::fprintf(stderr, "talvo-instrument: no such rate %ld\n", rate);
        return 2;
      }
    } else if (arg == "-r" || arg == "--ready") {
      char* end = nullptr;
      const char* text = value("a number of seconds");
      promptSeconds = std::strtod(text, &end);
      // Refuses text with no number at its start, text with something after the number, such as
      // "3s", and negative values; 0 passes and turns the prompt off.
      if (end == text || *end != 0 || promptSeconds < 0) {
        std::fprintf(stderr, "talvo-instrument: --ready wants seconds, not %s\n", text);
        return 2;
      }
    } else if (arg == "-l" || arg == "--log") {
      logPath = value("a file");
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "talvo-instrument: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    } else if (device) {
      std::fprintf(stderr, "talvo-instrument: one device only (see --help)\n");
      return 2;
    } else {
      // Points into argv, which outlives the loop; `arg` is a copy that ends with this pass.
      device = argv[i];
    }
  }
  if (!device) {
    printHelp(stderr);
    return 2;
  }

  // O_NOCTTY keeps the device from becoming the controlling terminal, whose hangup or Ctrl-C byte
  // could signal this process. O_NONBLOCK keeps open from waiting for a carrier and lets write
  // return when the other end is not reading.
  int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "talvo-instrument: cannot open %s: %s\n", device, std::strerror(errno));
    if (errno == EACCES)
      std::fprintf(stderr,
                   "talvo-instrument: serial devices belong to group dialout: "
                   "sudo usermod -aG dialout $USER, then log in again\n");
    return 1;
  }
  if (!configure(fd, speedFor(rate))) {
    std::fprintf(stderr, "talvo-instrument: %s is not a serial device or pty\n", device);
    return 1;
  }
  LineLog log;
  if (logPath) {
    log.file = std::fopen(logPath, "a");
    if (!log.file) {
      std::fprintf(stderr, "talvo-instrument: cannot write %s: %s\n", logPath,
                   std::strerror(errno));
      return 1;
    }
  }

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // With SIGPIPE ignored, a write to a closed end returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  Instrument instrument;
  instrumentStart(instrument, promptSeconds, monotonicSeconds());
  std::string pending;  // answers not yet taken by the device
  int status = 0;
  while (!stopRequested) {
    double now = monotonicSeconds();
    std::string out;
    // The tick comes before the due time is asked for, so the wait below is measured to the
    // following event and not to one just handled.
    instrumentTick(instrument, now, out);
    logSent(log, out);
    pending += out;
    // Nobody reads the other end while the terminal has the port closed: what it cannot take
    // is lost, as it would be on a real line.
    if (pending.size() > kPendingMax) pending.resize(kPendingMax);

    double due = instrumentNextDue(instrument);
    int timeout = -1;
    // The cast cuts off the fraction, so 1 ms is added: 0.5 ms to go becomes a wait of 1, not 0,
    // and the loop does not spin until the moment arrives. Without anything due, -1 waits for the
    // device or a signal alone.
    if (due >= 0) timeout = due <= now ? 0 : static_cast<int>((due - now) * 1000) + 1;
    // POLLOUT is asked for only while something is pending; a device with room would otherwise end
    // every poll at once.
    pollfd watch = {fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    int ready = poll(&watch, 1, timeout);
    if (ready < 0) {
      // A signal arrived during the wait; going round again tests stopRequested.
      if (errno == EINTR) continue;
      std::perror("talvo-instrument: poll");
      status = 1;
      break;
    }
    // Input is looked at before hangup, so bytes that arrived just before the other end closed are
    // still read and answered.
    if (watch.revents & POLLIN) {
      uint8_t buffer[512];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        std::string answer;
        // The time is taken anew because poll may have slept long since `now`; an old value would
        // make the first stream reading after STREAM ON come early.
        instrumentReceive(instrument, buffer, static_cast<size_t>(got), monotonicSeconds(),
                          answer);
        // Logged ahead of the answer so that a command stands above its reply, although the answer
        // is already made.
        logReceived(log, buffer, static_cast<size_t>(got));
        logSent(log, answer);
        pending += answer;
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        std::fprintf(stderr, "talvo-instrument: %s went away\n", device);
        break;
      }
    } else if (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      std::fprintf(stderr, "talvo-instrument: %s went away\n", device);
      break;
    }
    // Tried whether or not POLLOUT was reported, so a fresh answer leaves in the same pass. The
    // device may take only part; the rest stays at the front in order, and after a failed write
    // all of it waits for the next pass.
    if (!pending.empty()) {
      ssize_t sent = write(fd, pending.data(), pending.size());
      if (sent > 0) pending.erase(0, static_cast<size_t>(sent));
    }
  }
  close(fd);
  if (log.file) {
    // Writes out a line or frame that was still unfinished when the loop ended.
    logHeardSoFar(log);
    std::fclose(log.file);
  }
  return status;
}
