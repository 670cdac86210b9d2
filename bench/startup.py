#!/usr/bin/env python3
"""Start-up of `velorin /S` against a bare Qt Widgets window with six labels, on Xvfb 1920x1080.

For each program, RUNS times: the time from starting the process to its first painted frame
(both print "first-frame <CLOCK_MONOTONIC ns>" at their first paint), and the peak resident set
size (VmHWM) a second after that. Prints the medians side by side.

usage: bench/startup.py BIN_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from xserver import peak_rss_mib, start_xvfb


def measure(command, env):
    start = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, text=True)
    frame = None
    for line in process.stderr:
        if line.startswith("first-frame "):
            frame = int(line.split()[1])
            break
    time.sleep(1.0)
    rss = peak_rss_mib(process.pid)
    process.terminate()
    process.wait(timeout=10)
    if frame is None:
        raise RuntimeError(f"{command[0]} painted nothing")
    return (frame - start) / 1e6, rss


def main():
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    xvfb, display = start_xvfb("1920x1080x24")
    try:
        with tempfile.TemporaryDirectory() as home:
            runtime = os.path.join(home, "runtime")
            os.mkdir(runtime, 0o700)
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                       XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       VELORIN_TRACE_FIRST_FRAME="1")
            programs = {
                "bare window (6 labels)": [os.path.join(bin_dir, "bench-barewindow")],
                "velorin /S": [os.path.join(bin_dir, "velorin"), "/S"],
            }
            results = {name: [measure(cmd, env) for _ in range(runs)]
                       for name, cmd in programs.items()}
    finally:
        xvfb.terminate()
        xvfb.wait()
    print(f"{'program':<24} {'first frame (ms, median)':>26} {'peak RSS (MiB, median)':>24}")
    for name, samples in results.items():
        print(f"{name:<24} {statistics.median(s[0] for s in samples):>26.1f} "
              f"{statistics.median(s[1] for s in samples):>24.1f}")


if __name__ == "__main__":
    main()
