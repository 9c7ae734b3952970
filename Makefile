# make run   builds and starts the application
# make test  builds and runs every test inside a private desktop sandbox: the
#            default build, then AddressSanitizer with UndefinedBehaviorSanitizer
#            (the C++ tests but the page and end-to-end ones), ThreadSanitizer
#            (the engine, library, accounts and upload tests), then each fuzz
#            target over its corpus and for FUZZ_SECONDS. test-default,
#            test-asan, test-tsan and test-fuzz run one lane.
# make fuzz  runs every fuzz target for FUZZ_LONG_SECONDS (NAMES=... for some)
# All three install what they need first (Debian packages, pinned npm test peers).

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# How long each fuzz target runs after its corpus: in make test, and in make fuzz.
FUZZ_SECONDS ?= 20
FUZZ_LONG_SECONDS ?= 1800
NAMES ?=

.PHONY: all deps build run test test-default asan-build test-asan test-fuzz tsan-build test-tsan fuzz clean

all: build

deps:
	scripts/install-deps.sh
	scripts/install-npm-peers.sh

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/run-app.sh $(BUILD_DIR)/src/corvamote

test: test-default test-asan test-tsan test-fuzz

test-default: build
	scripts/sandbox.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

asan-build: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test-asan: asan-build
	scripts/sandbox.sh ctest --preset asan -j $(JOBS)

test-fuzz: asan-build
	scripts/fuzz.sh build-asan $(FUZZ_SECONDS)

tsan-build: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test-tsan: tsan-build
	scripts/sandbox.sh ctest --preset tsan -j $(JOBS)

fuzz: deps
	cmake --preset asan
	cmake --build build-asan --target fuzz_targets -j $(JOBS)
	scripts/fuzz.sh build-asan $(FUZZ_LONG_SECONDS) $(NAMES)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
