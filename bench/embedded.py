#!/usr/bin/env python3
"""The saver inside a host's window, on Xvfb 1024x768, against the saver's own window and a bare
Qt window (the floor). The host window is the X server's root window, given as a screen-saver
host gives its own: in $XSCREENSAVER_WINDOW, with "--root".

Two figures, each over RUNS runs with the programs interleaved run by run (so that a slow moment of
the machine falls on all of them alike):

- first frame: from starting the process to its first painted frame (each prints "first-frame
  <CLOCK_MONOTONIC ns>" at its first paint);
- SIGTERM to exit: a second after the first frame, from kill(SIGTERM) to waitpid reaping the
  process. The saver unloads on the way: it withdraws its two requests from the player (a
  velorin-link listening on "cdj" for the whole bench) and detaches its devices. The bare window
  dies of the signal's default action: the floor for a process that does nothing on its way out.

Prints the median with the quartiles and the fastest and slowest run.

usage: bench/embedded.py BIN_DIR [RUNS]      (BIN_DIR: the build's bin/, e.g. build/release/bin)
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from xserver import start_xvfb

READY_TIMEOUT = 20.0


def root_window(env):
    out = subprocess.run(["xwininfo", "-root"], env=env, capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        if "Window id:" in line:
            return line.split()[3]
    raise RuntimeError("xwininfo shows no root window")


def run_once(command, env):
    """Returns (ms to the first frame, ms from SIGTERM to the process reaped)."""
    start = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, text=True)
    frame = None
    deadline = time.monotonic() + READY_TIMEOUT
    for line in process.stderr:
        if line.startswith("first-frame "):
            frame = int(line.split()[1])
            break
        if time.monotonic() > deadline:
            break
    if frame is None:
        process.kill()
        process.wait()
        raise RuntimeError(f"{' '.join(command)} painted nothing")
    time.sleep(1.0)
    sent = time.monotonic_ns()
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=10)
    ended = time.monotonic_ns()
    process.stderr.close()
    return (frame - start) / 1e6, (ended - sent) / 1e6


def summary(samples):
    q = statistics.quantiles(samples, n=4)
    return (f"{statistics.median(samples):8.1f}  [{q[0]:6.1f} .. {q[2]:6.1f}]"
            f"  {min(samples):6.1f} .. {max(samples):6.1f}")


def main():
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    xvfb, display = start_xvfb("1024x768x24")
    listener = None
    try:
        with tempfile.TemporaryDirectory() as home:
            runtime = os.path.join(home, "runtime")
            devices = os.path.join(home, "devices")
            os.mkdir(runtime, 0o700)
            os.mkdir(devices, 0o700)
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                       XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       VELORIN_DEVICE_DIR=devices, VELORIN_TRACE_FIRST_FRAME="1")
            env.pop("XSCREENSAVER_WINDOW", None)
            listener = subprocess.Popen([os.path.join(bin_dir, "velorin-link"), "listen", "cdj"],
                                        env=env, stdout=subprocess.DEVNULL)
            deadline = time.monotonic() + READY_TIMEOUT
            while not os.path.exists(os.path.join(devices, "cdj")):
                if time.monotonic() > deadline:
                    raise RuntimeError("velorin-link never listened on cdj")
                time.sleep(0.01)
            embedded_env = dict(env, XSCREENSAVER_WINDOW=root_window(env))
            programs = [
                ("bare window (floor)", [os.path.join(bin_dir, "bench-barewindow")], env),
                ("velorin /S (own window)", [os.path.join(bin_dir, "velorin"), "/S"], env),
                ("velorin --root (embedded)", [os.path.join(bin_dir, "velorin"), "--root"],
                 embedded_env),
            ]
            results = {name: [] for name, _, _ in programs}
            for _ in range(runs):
                for name, command, program_env in programs:
                    results[name].append(run_once(command, program_env))
    finally:
        if listener:
            listener.terminate()
            listener.wait()
        xvfb.terminate()
        xvfb.wait()
    print(f"{runs} runs each, interleaved; ms: median  [quartiles]  fastest .. slowest")
    for index, title in ((0, "start to first frame"), (1, "SIGTERM to exit")):
        print(f"\n{title}")
        for name, samples in results.items():
            print(f"  {name:<28} {summary([s[index] for s in samples])}")


if __name__ == "__main__":
    main()
