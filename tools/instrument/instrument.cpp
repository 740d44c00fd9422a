/*
 * Received bytes pass through a small state machine: outside a frame they gather into a line that
 * runs at CR or LF, and STX diverts them into a payload until ETX and one check byte have passed.
 * Commands set modes and due times, which instrumentTick acts on and instrumentNextDue reports.
 * State lives in the caller's Instrument, whose scalar fields hold nothing usable before
 * instrumentStart. Time comes in as an argument and answers are appended to the caller's string,
 * so no clock or device is touched here.
 */
#include "instrument.h"

#include <cctype>
#include <cmath>
#include <cstdio>

const char* const kIdentity = "TALVO,SIM-1 BENCH INSTRUMENT,000001,1.0";

namespace {

const char* const kCommandList =
    "*IDN? MEAS? STREAM ON|OFF ECHO ON|OFF GO *RST HELP? <STX>payload<ETX><LRC>";

void answer(std::string& out, const std::string& text) {
  out += text;
  out += "\r\n";
}

// A slowly wandering DC voltage near 5 V, the same sequence on every run: the n-th reading
// is a function of n alone, so two instruments started alike say the same.
std::string reading(Instrument& instrument) {
  // MEAS? and the stream draw on this one counter, so a MEAS? between two stream readings uses up
  // a value. The first, n = 0, reads +5.00000E+00.
  double n = static_cast<double>(instrument.readings++);
  double volts = 5.0 + 0.05 * std::sin(n * 0.3) + 0.002 * std::sin(n * 2.1);
  char text[32];
  std::snprintf(text, sizeof text, "%+.5E", volts);
  return text;
}

// Upper case, with the spaces and tabs around it taken away and every run of them inside
// made one space: "  stream   on " reads as "STREAM ON".
std::string normalised(const std::string& line) {
  std::string result;
  bool space = false;
  for (unsigned char c : line) {
    if (c == ' ' || c == '\t') {
      // A blank only notes that a space is owed; it is written before the next other character, so
      // trailing blanks leave nothing.
      space = !result.empty();
      continue;
    }
    if (space) result += ' ';
    space = false;
    result += static_cast<char>(std::toupper(c));
  }
  return result;
}

void execute(Instrument& instrument, const std::string& line, double now, std::string& out) {
  std::string command = normalised(line);
  if (command.empty()) return;
  if (command == "*IDN?") {
    answer(out, kIdentity);
  } else if (command == "MEAS?") {
    answer(out, reading(instrument));
  } else if (command == "STREAM ON") {
    // A repeated STREAM ON keeps the running rhythm; a first one brings its reading 0.1 s later,
    // not at once.
    if (!instrument.stream) instrument.nextReading = now + kStreamSeconds;
    instrument.stream = true;
  } else if (command == "STREAM OFF") {
    instrument.stream = false;
  } else if (command == "ECHO ON") {
    instrument.echo = true;
  } else if (command == "ECHO OFF") {
    instrument.echo = false;
  } else if (command == "GO") {
    instrument.prompting = false;
    answer(out, "RUNNING");
  } else if (command == "*RST") {
    instrument.echo = false;
    instrument.stream = false;
    // Prompting returns only if an interval was set. The reading counter is not reset, and nothing
    // is answered.
    instrument.prompting = instrument.promptSeconds > 0;
    instrument.nextPrompt = now + instrument.promptSeconds;
  } else if (command == "HELP?") {
    answer(out, kCommandList);
  } else {
    answer(out, "ERROR -113,\"Undefined header\"");
  }
}

void lineByte(Instrument& instrument, uint8_t byte, double now, std::string& out) {
  // CR LF ends a line and then an empty one, which says nothing.
  if (byte == '\r' || byte == '\n') {
    if (instrument.lineTooLong)
      answer(out, "ERROR -112,\"Program mnemonic too long\"");
    else
      execute(instrument, instrument.line, now, out);
    instrument.line.clear();
    instrument.lineTooLong = false;
    return;
  }
  // Blanks count too: 256 bytes fit, and the 257th marks the whole line as refused at its end.
  if (instrument.line.size() < kLineMax)
    instrument.line += static_cast<char>(byte);
  else
    instrument.lineTooLong = true;
}

void frameByte(Instrument& instrument, uint8_t byte, std::string& out) {
  if (instrument.frame == FrameState::PAYLOAD) {
    if (byte == kEtx) {
      instrument.frame = FrameState::CHECK;
    } else if (instrument.payload.size() < kFramePayloadMax) {
      instrument.payload += static_cast<char>(byte);
    } else {
      // The frame is still followed to its check byte, so its tail is not taken for commands.
      instrument.payloadTooLong = true;
    }
    return;
  }
  // The check byte.
  bool good = !instrument.payloadTooLong && byte == frameLrc(instrument.payload);
  out += static_cast<char>(good ? kAck : kNak);
  instrument.frame = FrameState::NONE;
  instrument.payload.clear();
  instrument.payloadTooLong = false;
}

}  // namespace

uint8_t frameLrc(const std::string& payload) {
  unsigned sum = kStx + kEtx;
  for (unsigned char c : payload) sum += c;
  // For "A": 2 + 3 + 65 = 70, so 186 (BAh). A sum of 0 modulo 256 gives 256, which the cast turns
  // into 0.
  return static_cast<uint8_t>(256 - (sum & 0xFF));
}

void instrumentStart(Instrument& instrument, double promptSeconds, double now) {
  instrument.promptSeconds = promptSeconds;
  instrument.line.clear();
  instrument.lineTooLong = false;
  instrument.frame = FrameState::NONE;
  instrument.payload.clear();
  instrument.payloadTooLong = false;
  instrument.echo = false;
  instrument.stream = false;
  instrument.prompting = promptSeconds > 0;
  instrument.nextPrompt = now + promptSeconds;
  instrument.nextReading = now;
  instrument.readings = 0;
}

void instrumentReceive(Instrument& instrument, const uint8_t* bytes, size_t count, double now,
                       std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (instrument.frame != FrameState::NONE) {
      frameByte(instrument, byte, out);
      continue;
    }
    // A line begun before STX is kept: "ME", a frame, then "AS?" and CR still runs MEAS?.
    if (byte == kStx) {
      instrument.frame = FrameState::PAYLOAD;
      continue;
    }
    // Echoing first puts the CR back before its answer; the CR that ends ECHO ON is itself not
    // echoed.
    if (instrument.echo) out += static_cast<char>(byte);
    lineByte(instrument, byte, now, out);
  }
}

void instrumentTick(Instrument& instrument, double now, std::string& out) {
  if (instrument.prompting && now >= instrument.nextPrompt) {
    answer(out, "READY?");
    instrument.nextPrompt = now + instrument.promptSeconds;
  }
  if (instrument.stream && now >= instrument.nextReading) {
    answer(out, reading(instrument));
    // Keep the 100 ms rhythm, but never try to catch up on readings missed while the loop
    // was held up.
    instrument.nextReading += kStreamSeconds;
    // Due at 10.0 and called at 10.35: 10.1 has passed, so the next is 10.45.
    if (instrument.nextReading < now) instrument.nextReading = now + kStreamSeconds;
  }
}

double instrumentNextDue(const Instrument& instrument) {
  double due = -1;
  if (instrument.prompting) due = instrument.nextPrompt;
  if (instrument.stream && (due < 0 || instrument.nextReading < due))
    due = instrument.nextReading;
  return due;
}
