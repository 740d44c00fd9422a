# make test   installs what is missing, builds everything and runs every test
# make fuzz   runs every fuzz target for FUZZ_SECONDS (default 600) each, side by side
# make run    builds and starts the terminal, the native program (installs only what building
#             and running it need); make run WINE=1 the Win32 program under Wine
# make build  builds without testing
# make bench  the receive benchmark of both programs, each against its yardstick (docs/performance.md)
# make install / make uninstall   the native program, its `talvo` launcher, menu entry, icon
#             and user guide for this user
# make forget-wine   removes the Wine prefix that make run and the launcher use (about 700 MB)
BUILD_DIR ?= build
JOBS ?= 4
# Wine tests run this many at a time under make test (each with its own display and prefix):
# four for every five cores, at most 12 (each spends much of its time waiting on Wine and the display);
# the native program's end-to-end tests, lighter (no Wine server), NATIVE_JOBS at a time beside
# them, a third as many, at least 2 (tools/test.sh).
WINE_JOBS ?= $(shell n=$$(( $$(nproc) * 4 / 5 )); [ "$$n" -gt 12 ] && n=12; [ "$$n" -lt 1 ] && n=1; echo $$n)
NATIVE_JOBS ?= $(shell n=$$(( $(WINE_JOBS) / 3 )); [ "$$n" -lt 2 ] && n=2; echo $$n)
FUZZ_SECONDS ?= 600
# The native tree is the tests' debug build (AddressSanitizer); make run and make install
# build the program for users in a tree of its own, optimised and without sanitizers.
NATIVE := $(BUILD_DIR)/native
RELEASE := $(BUILD_DIR)/release
TSAN := $(BUILD_DIR)/tsan
WIN := $(BUILD_DIR)/win
FUZZ := $(BUILD_DIR)/fuzz
# cmake --build runs its own make with JOBS; it must not join the jobserver of this one.
BUILD := env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL cmake --build

.PHONY: all setup setup-run build build-native build-tsan build-win build-fuzz build-all \
  build-release build-run-wine test fuzz run bench clean forget-wine
all: build

setup:
	@tools/setup.sh test

setup-run:
	@tools/setup.sh $(if $(filter 1,$(WINE)),run-wine,run)

build-native: setup
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@$(BUILD) $(NATIVE) -j $(JOBS)

build-tsan: setup
	@cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DTALVO_SANITIZER=thread >/dev/null
	@$(BUILD) $(TSAN) -j $(JOBS) --target unit_tests serial_posix_tests talvo_ptyshim

# The cross tree needs the native tree only when its tests run (the pty shim).
build-win: setup
	@cmake -S . -B $(WIN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DTALVO_NATIVE_DIR=$(abspath $(NATIVE)) >/dev/null
	@$(BUILD) $(WIN) -j $(JOBS)

build-fuzz: setup
	@cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DTALVO_FUZZ=ON >/dev/null
	@$(BUILD) $(FUZZ) -j $(JOBS) --target fuzz_targets

build: build-native build-win

# The four trees side by side, each printed whole when it is built.
build-all: setup
	@$(MAKE) --no-print-directory -j 4 --output-sync=target build-native build-tsan \
	  build-win build-fuzz

# Every test at once: unit, ThreadSanitizer, a bounded fuzz run of each target, and the Wine
# tests WINE_JOBS at a time (tools/test.sh).
test: build-all
	@WINE_JOBS=$(WINE_JOBS) NATIVE_JOBS=$(NATIVE_JOBS) tools/test.sh $(NATIVE) $(TSAN) $(FUZZ) \
	  $(WIN)

fuzz: build-fuzz
	TALVO_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(FUZZ) -L fuzz -j 8 --no-tests=error \
	  --output-on-failure

bench: build
	@cmake -S . -B $(BUILD_DIR)/bench -DCMAKE_BUILD_TYPE=Release -DTALVO_SANITIZER= \
	  -DTALVO_BENCH=ON >/dev/null
	@$(BUILD) $(BUILD_DIR)/bench -j $(JOBS) --target grid_bench poll_reader talvo
	python3 tests/bench/receive_bench.py --win $(WIN) --native $(NATIVE) --bench $(BUILD_DIR)/bench

# The native program for users, with the instrument (and the pty shim, which the tour's X
# harness loads): a compiler, cmake and GTK are all it needs.
build-release: setup-run
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTALVO_SANITIZER= >/dev/null
	@$(BUILD) $(RELEASE) -j $(JOBS) --target talvo talvo-instrument talvo_ptyshim

# Only what make run WINE=1 starts: the exe, the instrument and the pty shim (no test tools).
build-run-wine: setup-run
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTALVO_SANITIZER= >/dev/null
	@$(BUILD) $(RELEASE) -j $(JOBS) --target talvo-instrument talvo_ptyshim
	@cmake -S . -B $(WIN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DTALVO_NATIVE_DIR=$(abspath $(NATIVE)) >/dev/null
	@$(BUILD) $(WIN) -j $(JOBS) --target talvo

# SIM=1 puts the simulated instrument on COM1 even with a serial adapter, SIM=0 never.
# WINE=1 starts the Win32 program under Wine instead of the native one.
RUN_OPTIONS = $(if $(filter 1,$(SIM)),--sim) $(if $(filter 0,$(SIM)),--no-sim) \
  --tour $(BUILD_DIR)/tour
ifeq ($(WINE),1)
run: build-run-wine
	@tools/run.sh $(RUN_OPTIONS) --tools $(RELEASE) $(WIN)/talvo.exe
else
run: build-release
	@tools/run.sh $(RUN_OPTIONS) --tools $(RELEASE) $(RELEASE)/talvo
endif

.PHONY: install uninstall
install: build-release
	@tools/install.sh install $(RELEASE)

uninstall:
	@tools/install.sh uninstall

# The launcher's own Wine prefix (make run's too), with the size it frees.
forget-wine:
	@tools/install.sh forget-wine

clean:
	rm -rf $(BUILD_DIR)
