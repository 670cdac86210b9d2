# The front door: every target installs what is missing first, so each one is the whole set-up
# on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)

.PHONY: all deps build test check-hardening demo format check-format bench deb install clean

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
	$(MAKE) check-hardening

# Debian's hardening features in every installed program of the release build (the sanitizer
# build can't have them: fortified functions and sanitizers exclude each other).
check-hardening: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -R '^install_(stage|hardening)$$'

# The saver on this display, or on a private Xvfb with screenshots in build/ when there is none.
demo: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	scripts/demo build/release/bin

# The Debian package, in build/release/: install it with
#     sudo apt install ./build/release/velorin_*.deb
deb: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	cd build/release && cpack -G DEB

# Installs an optimised build under PREFIX (the programs in PREFIX/bin, the rest beside them).
PREFIX ?= /usr/local
install: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	cmake --install build/release --prefix $(PREFIX)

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
