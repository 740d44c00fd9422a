// Native timings of the two pieces of work the reader thread does on every chunk: placing it on
// the grid (putText, per display mode, with the screen full so that every line break scrolls)
// and feeding it to the matcher with nine armed pairs. The window calls go to the recording
// double with recording off, so what is timed is the grid's own work plus the cost of the
// calls it decides to make.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "screen/grid.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/responses.h"
#include "support/fake_seam.h"

namespace {

// 256 bytes of the kind an instrument sends: text lines of 62 characters and CR LF.
std::string sampleChunk() {
  std::string chunk;
  int n = 0;
  while (chunk.size() < 256) {
    std::string line = "MEAS " + std::to_string(n++) + " V=12.345 A=0.678 T=23.4 OK";
    line.resize(62, '.');
    chunk += line + "\r\n";
  }
  chunk.resize(256);
  return chunk;
}

void fillScreen(const std::string& chunk, int lineControl) {
  for (int i = 0; i < 40; ++i)
    putText(fake::window, reinterpret_cast<const uint8_t*>(chunk.data()),
            static_cast<uint16_t>(chunk.size()), ATTR_RECEIVED, lineControl);
}

void putTextInMode(benchmark::State& run, uint8_t mode) {
  TestWorkArea area;
  fake::recording = false;
  state.screenMode = mode;
  settings.displayMode = mode;
  std::string chunk = sampleChunk();
  fillScreen(chunk, 1);
  for (auto _ : run) {
    putText(fake::window, reinterpret_cast<const uint8_t*>(chunk.data()),
            static_cast<uint16_t>(chunk.size()), ATTR_RECEIVED, 1);
  }
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations()) * chunk.size());
  fake::recording = true;
}

void BM_putTextHex(benchmark::State& run) { putTextInMode(run, HEX); }
void BM_putTextAscii(benchmark::State& run) { putTextInMode(run, ASCII); }
void BM_putTextSymbol(benchmark::State& run) { putTextInMode(run, SYMBOL); }
void BM_putTextPrinter(benchmark::State& run) { putTextInMode(run, PRINTER); }

void BM_matchResponsesNinePairs(benchmark::State& run) {
  TestWorkArea area;
  // Nine pairs that the sample never completes, each starting with a byte that does occur in
  // it, so that every pair does its compare on every byte.
  for (int pair = 0; pair < kStringSlots; ++pair) {
    std::string r = "M#REQ" + std::to_string(pair + 1) + "?";
    memcpy(workArea->strings.r.slots[pair], r.data(), r.size());
    workArea->strings.r.lengths[pair] = static_cast<uint8_t>(r.size());
    workArea->strings.a.slots[pair][0] = 'A';
    workArea->strings.a.lengths[pair] = 1;
  }
  rebuildMatchStates();
  std::string chunk = sampleChunk();
  memcpy(workArea->receiveBuffer, chunk.data(), chunk.size());
  for (auto _ : run) benchmark::DoNotOptimize(matchResponses(static_cast<uint16_t>(chunk.size())));
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations()) * chunk.size());
}

}  // namespace

BENCHMARK(BM_putTextHex);
BENCHMARK(BM_putTextAscii);
BENCHMARK(BM_putTextSymbol);
BENCHMARK(BM_putTextPrinter);
BENCHMARK(BM_matchResponsesNinePairs);
BENCHMARK_MAIN();
