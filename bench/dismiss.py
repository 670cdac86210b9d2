#!/usr/bin/env python3
"""Dismissal of `velorin /S` on Xvfb 1024x768: the time from the key that ends the saver to its
process exit, with the saver idle, during a cover's decode, during a flood of 64 KiB messages and
during a flood of short ones, against a bare full-screen Qt window that closes on any key
(bench-barewindow), its process then ending as the saver's does, with its last window.

For each run and each condition: start the saver with its own runtime and device directories,
wait until it is ready (its start-up "echo[cdjon]" heard on "cdj", its window mapped and focused)
and a second more (SETTLE), set up the condition, then send a press and release of "a" through
the XTEST extension and take the CLOCK_MONOTONIC time just before the requests leave for the
server; the figure ends when waitpid reaps the process. The bare window is started, readied and
dismissed the same way. Conditions:
  idle       nothing else happens;
  decode     a "playing" naming a 6000x4000 JPEG cover was sent 20 ms before the key;
  flood64k   a sender keeps the saver's queue full of 65,536-byte "playing" messages (a new title
             each, no picture), from 0.3 s before the key until the end;
  floodsmall the same with "time" messages.
Everything the saver does to end runs inside it: withdrawing its requests from the player,
detaching its devices, closing the window and the X connection, and process teardown. The
conditions and the bare window take turns run by run.

usage: bench/dismiss.py BIN_DIR [RUNS]      (BIN_DIR: the build's bin/, e.g. build/release/bin)
"""
import ctypes
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from saverrun import READY_TIMEOUT, SaverRun, playing, wait_for, xdotool
from xserver import ratio, start_xvfb, summary


class XTest:
    """A connection of our own that sends key events as the XTEST extension, the way xdotool
    does, without a process start between the timestamp and the request."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")

    def keycode(self, keysym):
        return self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(keysym.encode()))

    def tap(self, keycode):
        """Sends a press and a release; returns the monotonic time just before they are sent."""
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 0, 0)
        sent = time.monotonic_ns()
        self.x11.XFlush(self.display)
        return sent

    def close(self):
        self.x11.XSync(self.display, 0)
        self.x11.XCloseDisplay(self.display)


class Flood:
    """A sender thread that keeps the saver's queue full until stopped."""

    def __init__(self, devices, messages):
        self.path = os.path.join(devices, "cdjr")
        self.messages = messages
        self.running = True
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.settimeout(0.2)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        i = 0
        while self.running:
            try:
                self.socket.sendto(self.messages[i % len(self.messages)], self.path)
                i += 1
            except socket.timeout:
                pass
            except OSError:
                # The saver has detached: no spinning here while it ends.
                time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def measure(bin_dir, display, xtest, keycode, condition, cover):
    flood = None
    with SaverRun(bin_dir, display, focus=True) as saver:
        # Past its start-up, as a saver is when someone comes back to the machine.
        time.sleep(SETTLE)
        if condition == "decode":
            saver.send(playing(cover))
            time.sleep(0.02)
        elif condition == "flood64k":
            flood = Flood(saver.devices, [playing(size=65536, letter=c).encode()
                                          for c in "abcdefghijklmnopqrstuvwxyz"])
            time.sleep(0.3)
        elif condition == "floodsmall":
            flood = Flood(saver.devices, [f"time[{m}:{s:02}]".encode()
                                          for m in range(10) for s in range(60)])
            time.sleep(0.3)
        try:
            return dismiss(saver.process, xtest, keycode)
        finally:
            if flood:
                flood.stop()


def dismiss(process, xtest, keycode):
    """Taps the key and returns the ms until process is reaped."""
    # A blocking waitpid: Popen.wait with a timeout polls with growing sleeps, which would round
    # the figure up to its polling step. A process that never ends is killed.
    watchdog = threading.Timer(READY_TIMEOUT, process.kill)
    watchdog.daemon = True
    watchdog.start()
    try:
        sent = xtest.tap(keycode)
        process.wait()
        reaped = time.monotonic_ns()
    finally:
        watchdog.cancel()
    if process.returncode != 0:
        raise RuntimeError(f"{process.args[0]} exited with {process.returncode}")
    return (reaped - sent) / 1e6


def measure_bare(bin_dir, display, xtest, keycode):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([os.path.join(bin_dir, "bench-barewindow")], env=env,
                               stderr=subprocess.DEVNULL)
    try:
        window = ""

        def focused():
            nonlocal window
            window = window or xdotool(env, "search", "--onlyvisible", "--name", "^Bare window$")
            return window != "" and xdotool(env, "getwindowfocus") == window.splitlines()[0]

        wait_for(focused, "the bare window's focus")
        time.sleep(SETTLE)
        return dismiss(process, xtest, keycode)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


FLOOR = "bare window"
CONDITIONS = ["idle", "decode", "flood64k", "floodsmall"]
SETTLE = 1.0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    xvfb, display = start_xvfb("1024x768x24")
    xtest = None
    samples = {condition: [] for condition in [FLOOR, *CONDITIONS]}
    try:
        with tempfile.TemporaryDirectory() as home:
            cover = os.path.join(home, "big.jpg")
            subprocess.run(["convert", "-seed", "1", "-size", "1500x1000", "plasma:fractal",
                            "-resize", "6000x4000!", "-quality", "90", f"JPEG:{cover}"],
                           check=True)
            xtest = XTest(display)
            keycode = xtest.keycode("a")
            for _ in range(runs):
                samples[FLOOR].append(measure_bare(bin_dir, display, xtest, keycode))
                for condition in CONDITIONS:
                    samples[condition].append(
                        measure(bin_dir, display, xtest, keycode, condition, cover))
    finally:
        if xtest:
            xtest.close()
        xvfb.terminate()
        xvfb.wait()
    print("key to process exit (the saver's conditions and the bare window interleaved run by "
          "run; ratios to the bare window)")
    for condition in [FLOOR, *CONDITIONS]:
        print(f"{condition:<11} {summary(samples[condition])}  "
              f"x{ratio(samples[condition], samples[FLOOR]):.2f}")


if __name__ == "__main__":
    main()
