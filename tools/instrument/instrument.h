// The simulated bench instrument, apart from any device: bytes come in, answer bytes go out,
// and time moves on. main.cpp puts it on a serial device or pty; everything it says and does
// is decided here.
//
//   instrumentStart    the power-on state
//   instrumentReceive  takes received bytes, appends the answers to `out`
//   instrumentTick     appends what is due at time `now` (the READY? prompt, stream readings)
//   instrumentNextDue  when instrumentTick has something to do next
//   instrumentHelp     the text of --help's protocol section
//
// What it understands:
//   Line commands, ended by CR or LF (CR LF counts once; case and surrounding spaces do not
//   matter): *IDN? (identity line), MEAS? (one reading), STREAM ON / STREAM OFF (a reading
//   every 100 ms), ECHO ON / ECHO OFF (every received byte outside a frame is sent back at
//   once), GO (ends the READY? prompt), *RST (stream and echo off, the prompt starts again),
//   HELP? (the list of commands). Anything else answers an error line. Answers end in CR LF.
//   A frame STX <payload> ETX <LRC>: answered with ACK (06h) when the LRC is right, NAK (15h)
//   when it is not or the payload is longer than kFramePayloadMax. The LRC is the two's
//   complement of the byte sum of STX, the payload and ETX, so that every byte of a good
//   frame adds up to 0 modulo 256: the LRC the terminal's checksum line shows for the string
//   STX <payload> ETX.
//   The prompt: "READY?" every promptSeconds, from power-on (or *RST) until GO arrives.
//
// Single-threaded: main.cpp calls everything from its one loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr size_t kLineMax = 256;
constexpr size_t kFramePayloadMax = 256;
constexpr double kStreamSeconds = 0.1;

extern const char* const kIdentity;

enum class FrameState { NONE, PAYLOAD, CHECK };

struct Instrument {
  // Settings given at start.
  double promptSeconds;  // 0: never prompt
  // The line being received, outside frames.
  std::string line;
  bool lineTooLong;
  // The frame being received.
  FrameState frame;
  std::string payload;
  bool payloadTooLong;
  // Modes.
  bool echo;
  bool stream;
  bool prompting;
  double nextPrompt;
  double nextReading;
  // Readings taken so far: the next value follows from it.
  uint32_t readings;
};

void instrumentStart(Instrument& instrument, double promptSeconds, double now);
void instrumentReceive(Instrument& instrument, const uint8_t* bytes, size_t count, double now,
                       std::string& out);
void instrumentTick(Instrument& instrument, double now, std::string& out);
// The earliest time at which instrumentTick will add something; a negative value: never
// (until a command changes that).
double instrumentNextDue(const Instrument& instrument);
// The LRC of a frame's STX, payload and ETX.
uint8_t frameLrc(const std::string& payload);
