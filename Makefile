# The front door: every target installs what is missing first, so each one is the whole set-up
# on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo format check-format bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

# Sanitizer build (address + undefined behaviour, fatal), formatting check, every test.
test: deps check-format
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The saver on this display, or on a private Xvfb with screenshots in build/ when there is none.
demo: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	scripts/demo build/release/bin

check-format:
	@scripts/check-format

format:
	@scripts/check-format --fix

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	bench/startup.py build/release/bin

clean:
	rm -rf build
