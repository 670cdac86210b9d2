#!/usr/bin/env python3
"""Dismissal of `velorin /S` on Xvfb 1024x768: the time from the key that ends the saver to its
process exit.

For each of RUNS runs: start the saver with its own runtime and device directories, wait until it
is ready (its start-up "echo[cdjon]" heard on "cdj", its first frame painted, its window mapped and
focused), then send a press and release of "a" through the XTEST extension and take the
CLOCK_MONOTONIC time just before the requests leave for the server; the figure ends when waitpid
reaps the process. Everything the saver does to end runs inside it: withdrawing its requests from
the player, detaching its devices, closing the window and the X connection, and process teardown.
Prints the median, the fastest and the slowest run.

usage: bench/dismiss.py BIN_DIR [RUNS]      (BIN_DIR: the build's bin/, e.g. build/release/bin)
"""
import ctypes
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from xserver import start_xvfb

READY_TIMEOUT = 20.0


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


def wait_for(condition, what):
    deadline = time.monotonic() + READY_TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.01)


def xdotool(env, *arguments):
    result = subprocess.run(["xdotool", *arguments], env=env, capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


def measure(velorin, env, xtest, keycode):
    with tempfile.TemporaryDirectory() as home:
        runtime = os.path.join(home, "runtime")
        devices = os.path.join(home, "devices")
        os.mkdir(runtime, 0o700)
        os.mkdir(devices, 0o700)
        run_env = dict(env, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       VELORIN_DEVICE_DIR=devices, VELORIN_TRACE_FIRST_FRAME="1")
        player = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        player.bind(os.path.join(devices, "cdj"))
        player.settimeout(READY_TIMEOUT)
        log_path = os.path.join(home, "stderr")
        with open(log_path, "w") as log:
            process = subprocess.Popen([velorin, "/S"], env=run_env, stderr=log)
        try:
            while player.recv(65536) != b"echo[cdjon]":
                pass
            wait_for(lambda: "first-frame" in open(log_path).read(), "the first frame")
            window = ""

            def shown():
                nonlocal window
                window = xdotool(run_env, "search", "--onlyvisible", "--name", "^Velorin$")
                return window != ""

            wait_for(shown, "the window")
            wait_for(lambda: xdotool(run_env, "getwindowfocus") == window.splitlines()[0],
                     "the keyboard focus")

            # A blocking waitpid: Popen.wait with a timeout polls with growing sleeps, which
            # would round the figure up to its polling step. A saver that never ends is killed.
            watchdog = threading.Timer(READY_TIMEOUT, process.kill)
            watchdog.daemon = True
            watchdog.start()
            sent = xtest.tap(keycode)
            process.wait()
            reaped = time.monotonic_ns()
            watchdog.cancel()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            player.close()
        if process.returncode != 0:
            raise RuntimeError(f"velorin exited with {process.returncode}")
        return (reaped - sent) / 1e6


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    velorin = os.path.join(sys.argv[1], "velorin")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    xvfb, display = start_xvfb("1024x768x24")
    xtest = None
    try:
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        xtest = XTest(display)
        keycode = xtest.keycode("a")
        samples = [measure(velorin, env, xtest, keycode) for _ in range(runs)]
    finally:
        if xtest:
            xtest.close()
        xvfb.terminate()
        xvfb.wait()
    print(f"key to process exit over {runs} runs: median {statistics.median(samples):.1f} ms, "
          f"fastest {min(samples):.1f} ms, slowest {max(samples):.1f} ms")


if __name__ == "__main__":
    main()
