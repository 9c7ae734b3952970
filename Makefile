# make run   builds the program alone and starts it with its local services
#            (scripts/run-app.sh; a virtual desktop and VNC without a display)
# make test  builds and runs every test inside a private desktop sandbox: the
#            default build with the include and package checks, then
#            AddressSanitizer with UndefinedBehaviorSanitizer (the C++ tests),
#            ThreadSanitizer (the recording, library, accounts, upload and app
#            tests), then each fuzz target over its corpus and for
#            FUZZ_SECONDS (scripts/test-lanes.sh: the sanitizer builds run
#            niced beside the default lane). test-default, test-asan,
#            test-tsan and test-fuzz run one lane.
# make fuzz  runs every fuzz target for FUZZ_LONG_SECONDS (NAMES=... for some)
# make package  builds the program alone and its Debian package in its own
#            folder (build-package)
# All of them install what they need first (Debian packages, pinned npm
# packages): `run` only what the program and its local services need,
# `package` only what building the program takes. A `make run` while one is
# going only shows the running program's popover, before any of that.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The program `make run` starts: no tests, built against the local services.
RUN_BUILD_DIR ?= build-run
RUN_CMAKE_FLAGS ?=
# The program `make package` builds: no tests.
PACKAGE_BUILD_DIR ?= build-package
# How long each fuzz target runs after its corpus: in make test, and in make fuzz.
FUZZ_SECONDS ?= 20
FUZZ_LONG_SECONDS ?= 1800
NAMES ?=

.PHONY: all deps build run run-new test test-default asan-build test-asan tsan-build test-tsan test-fuzz fuzz package clean

all: build

deps:
	scripts/install-deps.sh
	scripts/install-npm-peers.sh

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run:
	@scripts/run-app.sh --show-running $(RUN_BUILD_DIR) || $(MAKE) --no-print-directory run-new

run-new:
	scripts/install-deps.sh run
	scripts/install-npm-peers.sh run
	cmake -S . -B $(RUN_BUILD_DIR) -DCORVAMOTE_TESTS=OFF -DCORVAMOTE_SERVICES=local $(RUN_CMAKE_FLAGS)
	cmake --build $(RUN_BUILD_DIR) --target corvamote -j $(JOBS)
	scripts/run-app.sh $(RUN_BUILD_DIR)

test:
	JOBS=$(JOBS) scripts/test-lanes.sh

test-default: build
	scripts/check-includes.sh
	scripts/sandbox.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	scripts/check-package.sh $(BUILD_DIR)

# The sanitizer builds (CMakePresets.json) build only what their lanes run.
asan-build: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test-asan: asan-build
	scripts/sandbox.sh ctest --preset asan -j $(JOBS)

tsan-build: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test-tsan: tsan-build
	scripts/sandbox.sh ctest --preset tsan -j $(JOBS)

test-fuzz: asan-build
	scripts/fuzz.sh build-asan $(FUZZ_SECONDS)

fuzz: deps
	cmake --preset asan
	cmake --build build-asan --target fuzz_targets -j $(JOBS)
	scripts/fuzz.sh build-asan $(FUZZ_LONG_SECONDS) $(NAMES)

package:
	scripts/install-deps.sh package
	cmake -S . -B $(PACKAGE_BUILD_DIR) -DCORVAMOTE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD_DIR) -j $(JOBS) --target corvamote
	cd $(PACKAGE_BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(RUN_BUILD_DIR) $(PACKAGE_BUILD_DIR) build-asan build-tsan build-logs
