# make run   builds and starts the application
# make test  builds and runs every test inside a private desktop sandbox
# make package  builds the program and its Debian package in the build folder
# All three install what they need first (Debian packages, pinned npm test peers).

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run test package clean

all: build

deps:
	scripts/install-deps.sh
	scripts/install-npm-peers.sh

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/run-app.sh $(BUILD_DIR)/src/corvamote

test: build
	scripts/sandbox.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	scripts/check-package.sh $(BUILD_DIR)

package: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvamote
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
