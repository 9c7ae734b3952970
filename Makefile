# make run   builds the program alone and starts it with its local services
#            (scripts/run-app.sh; a virtual desktop and VNC without a display)
# make test  builds and runs every test inside a private desktop sandbox
# make package  builds the program and its Debian package in the build folder
# All three install what they need first (Debian packages, pinned npm packages):
# `run` only what the program and its local services need.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The program `make run` starts: no tests, built against the local services.
RUN_BUILD_DIR ?= build-run
RUN_CMAKE_FLAGS ?=

.PHONY: all deps build run test package clean

all: build

deps:
	scripts/install-deps.sh
	scripts/install-npm-peers.sh

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run:
	scripts/install-deps.sh run
	scripts/install-npm-peers.sh run
	cmake -S . -B $(RUN_BUILD_DIR) -DCORVAMOTE_TESTS=OFF -DCORVAMOTE_SERVICES=local $(RUN_CMAKE_FLAGS)
	cmake --build $(RUN_BUILD_DIR) --target corvamote -j $(JOBS)
	scripts/run-app.sh $(RUN_BUILD_DIR)

test: build
	scripts/sandbox.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	scripts/check-package.sh $(BUILD_DIR)

package: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvamote
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(RUN_BUILD_DIR)
