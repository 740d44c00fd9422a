// The grid shared by two threads: runs never interleave, the paint is never kept waiting by a
// run that waits for the paint, and counter updates from both threads are never lost.
//
// The names carry "Concurrency" so that the ThreadSanitizer tree runs them too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen/grid.h"
#include "support/fake_seam.h"

namespace {

using namespace std::chrono_literals;

class GridConcurrencyTest : public ::testing::Test {
 protected:
  TestWorkArea area;
};

// A deadlock would hang the whole test binary; this ends it with a message instead.
class Watchdog {
 public:
  explicit Watchdog(const char* what) : what_(what), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, 60s, [this] { return done_; })) {
      fprintf(stderr, "deadlock: %s\n", what_);
      std::abort();
    }
  }
  const char* what_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Lengths of the stretches of equal bytes in the written part of a grid picture, in order.
std::vector<size_t> stretchesOf(const uint8_t* text, const uint8_t* attributes, size_t written,
                                bool* attributesMatch) {
  std::vector<size_t> stretches;
  for (size_t i = 0; i < written;) {
    size_t j = i;
    while (j < written && text[j] == text[i]) {
      if (attributes[j] != (text[i] == 'a' ? ATTR_SENT : ATTR_RECEIVED)) *attributesMatch = false;
      ++j;
    }
    stretches.push_back(j - i);
    i = j;
  }
  return stretches;
}

thread_local bool onTheFirstWriter = false;

TEST_F(GridConcurrencyTest, RunsFromTwoThreadsNeverInterleave) {
  Watchdog watchdog("a writer never got the grid");
  settings.displayMode = ASCII;
  state.screenMode = ASCII;
  fake::recording = false;
  // Runs of 10 bytes do not divide a row of 112, so runs keep crossing line breaks, where the
  // grid calls into the window (UpdateWindow) in the middle of the run. The turns are the
  // test's own, not the scheduler's: at each line break of a run of a, the a thread asks the
  // b thread for one run and gives it a moment to place it there, inside the run of a; once
  // its own run has ended it waits until that run of b is placed. Runs kept whole make b wait
  // for the end of the run of a; runs that interleave put the bs inside it. Read in order, the
  // cells must be whole runs: a run cut by the other thread's bytes leaves a stretch whose
  // length is not a multiple of 10.
  // The a thread clears the screen now and then, so that its line breaks never reach the
  // bottom row, where the grid scrolls without calling into the window.
  constexpr int kRun = 10;
  std::atomic<long> asked{0}, placed{0};
  std::atomic<bool> stop{false};
  fake::onUpdateWindow = [&] {
    if (!onTheFirstWriter) return;
    long wanted = ++asked;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (placed < wanted && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  auto put = [](char letter, uint8_t attribute) {
    const std::string run(kRun, letter);
    putText(fake::window, reinterpret_cast<const uint8_t*>(run.data()), kRun, attribute, 0);
  };
  std::thread second([&] {
    while (!stop) {
      if (placed < asked) {
        put('b', ATTR_RECEIVED);
        ++placed;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::thread first([&] {
    onTheFirstWriter = true;
    for (long runs = 1; !stop; ++runs) {
      put('a', ATTR_SENT);
      while (placed < asked && !stop) std::this_thread::yield();
      if (runs % 300 == 0) clearScreen();
    }
  });

  static uint8_t text[kScreenRows * kScreenCols], attributes[kScreenRows * kScreenCols];
  int cut = 0;
  bool attributesMatch = true;
  for (int picture = 0; picture < 300; ++picture) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ScreenGrid cursor;
    copyGridRows(0, kScreenRows - 1, text, attributes, &cursor);
    // Every row above the cursor is full; the cursor's row is written up to the cursor.
    size_t written = static_cast<size_t>(cursor.cursorRow) * kScreenCols + cursor.cursorColumn;
    std::vector<size_t> stretches = stretchesOf(text, attributes, written, &attributesMatch);
    // The first and last stretches may be cut by the screen's edges; the others are whole runs.
    for (size_t k = 1; k + 1 < stretches.size(); ++k) {
      if (stretches[k] % kRun != 0) ++cut;
    }
  }
  // However the threads were scheduled, b has had its turns (the watchdog ends a hang).
  while (placed < 10) std::this_thread::yield();
  stop = true;
  first.join();
  second.join();
  fake::onUpdateWindow = nullptr;
  EXPECT_EQ(cut, 0) << "runs were cut by the other thread's bytes";
  EXPECT_TRUE(attributesMatch);
}

// The window thread of the program, in miniature: it paints when asked and, while it waits for
// a busy grid, keeps answering paint requests from the other thread (as the Win32 layer does
// with the messages sent to it).
struct MiniWindowThread {
  std::mutex lock;
  std::condition_variable changed;
  bool paintRequested = false;
  long paintsDone = 0;
  std::thread::id id;
  uint8_t text[kScreenRows * kScreenCols];
  uint8_t attributes[kScreenRows * kScreenCols];

  void paint() { copyGridRows(0, kScreenRows - 1, text, attributes, nullptr); }

  void answerPaintRequest() {
    std::unique_lock<std::mutex> hold(lock);
    if (!paintRequested) return;
    hold.unlock();
    paint();
    hold.lock();
    paintRequested = false;
    ++paintsDone;
    changed.notify_all();
  }

  // Called by UpdateWindow on either thread. Returns false if the paint never came.
  bool updateWindow() {
    if (std::this_thread::get_id() == id) {
      paint();
      return true;
    }
    std::unique_lock<std::mutex> hold(lock);
    long before = paintsDone;
    paintRequested = true;
    return changed.wait_for(hold, 5s, [&] { return paintsDone != before; });
  }
};

TEST_F(GridConcurrencyTest, PaintRunsWhileTheReaderWaitsInUpdateWindow) {
  Watchdog watchdog("the paint and a putText run waited for each other");
  state.screenMode = ASCII;
  fake::recording = false;
  MiniWindowThread window;
  window.id = std::this_thread::get_id();
  std::atomic<bool> starved{false};
  fake::onUpdateWindow = [&] {
    if (!window.updateWindow()) starved = true;
  };
  fake::onWaitForLock = [&] {
    if (std::this_thread::get_id() == window.id) window.answerPaintRequest();
    std::this_thread::yield();
  };

  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    const std::string line = "received line\r\n";
    for (int i = 0; i < 400 && !starved; ++i) {
      putText(fake::window, reinterpret_cast<const uint8_t*>(line.data()),
              static_cast<uint16_t>(line.size()), ATTR_RECEIVED, 1);
      if (i % 50 == 0) clearScreen();  // a clear from the wrong thread is still serialised
    }
    readerDone = true;
  });

  // The window thread types and clears while the reader's lines keep asking for paints.
  const uint8_t key = 'k';
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!readerDone && std::chrono::steady_clock::now() < deadline) {
    putText(fake::window, &key, 1, ATTR_SENT, 0);
    window.answerPaintRequest();
  }
  if (!readerDone) starved = true;
  // Let a reader that is stuck in UpdateWindow finish, then stop it.
  while (!readerDone) window.answerPaintRequest();
  reader.join();
  EXPECT_FALSE(starved) << "a paint requested by the reader was never answered";
  EXPECT_GT(window.paintsDone, 0);
}

// The grid asks for fewer repaints than it makes changes (one whole-client request per run and
// none while one is pending; the reader's paced and owed). Whatever the timing, once the reader
// stops and has paid what it owes, the window's last paint must show exactly the grid's cells.
// The window here does what Windows and the view do: it takes the pending invalidations
// (BeginPaint), then copies the rows they cover (copyGridRows) into its picture.
TEST_F(GridConcurrencyTest, TheLastPaintShowsTheLastCells) {
  Watchdog watchdog("the reader or the window never finished");
  constexpr int H = 18;
  for (int trial = 0; trial < 20; ++trial) {
    initialiseGrid();
    state.screenMode = trial % 2 == 0 ? ASCII : HEX;
    fake::take();
    static uint8_t shown[kScreenRows * kScreenCols], shownAttributes[kScreenRows * kScreenCols];
    static uint8_t copy[kScreenRows * kScreenCols], copyAttributes[kScreenRows * kScreenCols];
    copyGridRows(0, kScreenRows - 1, shown, shownAttributes, nullptr);

    std::atomic<bool> readerDone{false};
    std::thread reader([&readerDone, trial] {
      paceRepaints(true);
      for (int i = 0; i < 600; ++i) {
        fake::milliseconds += static_cast<uint32_t>((i * 7 + trial) % 3);  // 0..2 ms a run
        std::string line = std::to_string(i * 31 + trial) + std::string(i % 53, 'x');
        if (i % 3 != 0) line += "\n";
        putText(fake::window, reinterpret_cast<const uint8_t*>(line.data()),
                static_cast<uint16_t>(line.size()), i % 2 ? ATTR_RECEIVED : ATTR_SENT, 1);
      }
      // Idle: what is owed is asked for now.
      payOwedRepaint(fake::window);
      paceRepaints(false);
      readerDone = true;
    });

    auto paintPending = [&] {
      std::vector<SeamCall> calls = fake::take();
      int first = kScreenRows, last = -1;
      for (const SeamCall& call : calls) {
        if (call.kind != SeamCall::INVALIDATE) continue;
        int top = call.wholeClient ? 0 : call.rect.top / H;
        int bottom = call.wholeClient ? kScreenRows - 1 : (call.rect.bottom - 1) / H;
        first = std::min(first, std::max(top, 0));
        last = std::max(last, std::min(bottom, kScreenRows - 1));
      }
      if (first > last) return;
      copyGridRows(first, last, copy, copyAttributes, nullptr);
      size_t from = static_cast<size_t>(first) * kScreenCols;
      size_t length = static_cast<size_t>(last - first + 1) * kScreenCols;
      memcpy(shown + from, copy, length);
      memcpy(shownAttributes + from, copyAttributes, length);
    };
    while (!readerDone) {
      paintPending();
      std::this_thread::yield();
    }
    reader.join();
    paintPending();
    ASSERT_EQ(0, memcmp(shown, workArea->textPlane, sizeof shown))
        << "trial " << trial << ": the window shows cells the grid no longer holds";
    ASSERT_EQ(0, memcmp(shownAttributes, workArea->attributePlane, sizeof shownAttributes))
        << "trial " << trial;
  }
}

TEST_F(GridConcurrencyTest, CounterUpdatesFromBothThreadsAreNotLost) {
  auto add = [] {
    for (int i = 0; i < 100000; ++i) {
      state.receivedCount += 1;
      state.transmittedCount += 2;
    }
  };
  std::thread other(add);
  add();
  other.join();
  EXPECT_EQ(state.receivedCount, 200000u);
  EXPECT_EQ(state.transmittedCount, 400000u);
}

}  // namespace
