# make test   installs what is missing, builds everything and runs every test
# make run    builds and starts the terminal
# make build  builds without testing
# make bench  the receive benchmark under Wine and the native benchmarks (docs/performance.md)
BUILD_DIR ?= build
JOBS ?= 4
NATIVE := $(BUILD_DIR)/native
TSAN := $(BUILD_DIR)/tsan
WIN := $(BUILD_DIR)/win

.PHONY: all setup build build-native build-tsan build-win test run bench clean
all: build

setup:
	@tools/setup.sh

build-native: setup
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

build-tsan: setup
	@cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DTALVO_SANITIZER=thread >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target unit_tests

build-win: setup build-native
	@cmake -S . -B $(WIN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DTALVO_NATIVE_DIR=$(abspath $(NATIVE)) >/dev/null
	@cmake --build $(WIN) -j $(JOBS)

build: build-native build-win

test: build build-tsan
	ctest --test-dir $(NATIVE) --output-on-failure
	ctest --test-dir $(TSAN) --output-on-failure
	ctest --test-dir $(WIN) --output-on-failure

bench: build
	@cmake -S . -B $(BUILD_DIR)/bench -DCMAKE_BUILD_TYPE=Release -DTALVO_SANITIZER= \
	  -DTALVO_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)/bench -j $(JOBS) --target grid_bench poll_reader
	python3 tests/bench/receive_bench.py --win $(WIN) --native $(NATIVE) --bench $(BUILD_DIR)/bench

run: build
	@tools/run.sh $(WIN)/talvo.exe

clean:
	rm -rf $(BUILD_DIR)
