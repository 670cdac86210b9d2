#!/usr/bin/env python3
"""Start-up of `velorin /S` with two monitors against one: the time from starting the process to
its first painted frame ("first-frame <CLOCK_MONOTONIC ns>" on standard error), on one Xvfb of
1920x1080 and on one of 3840x1080 split into two RandR monitors of 1920x1080 (the saver then also
covers the second). The runs alternate between the two, so that the machine's load falls on both
alike. Prints the median and the spread (lowest and highest) of each, and their ratio.

usage: bench/monitors.py BIN_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from xserver import start_xvfb


def first_frame_ms(command, env):
    start = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, text=True)
    frame = None
    for line in process.stderr:
        if line.startswith("first-frame "):
            frame = int(line.split()[1])
            break
    process.terminate()
    process.wait(timeout=10)
    if frame is None:
        raise RuntimeError(f"{command[0]} painted nothing")
    return (frame - start) / 1e6


def main():
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    one, one_display = start_xvfb("1920x1080x24")
    two, two_display = start_xvfb("3840x1080x24")
    try:
        xrandr = ["xrandr", "--display", two_display, "--setmonitor"]
        subprocess.run(xrandr + ["first", "1920/508x1080/286+0+0", "screen"], check=True)
        subprocess.run(xrandr + ["second", "1920/508x1080/286+1920+0", "none"], check=True)
        with tempfile.TemporaryDirectory() as home:
            runtime = os.path.join(home, "runtime")
            os.mkdir(runtime, 0o700)
            base = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(home, "config"),
                        VELORIN_TRACE_FIRST_FRAME="1")
            command = [os.path.join(bin_dir, "velorin"), "/S"]
            sides = {"one monitor": dict(base, DISPLAY=one_display),
                     "two monitors": dict(base, DISPLAY=two_display)}
            samples = {name: [] for name in sides}
            for _ in range(runs):
                for name, env in sides.items():
                    samples[name].append(first_frame_ms(command, env))
    finally:
        for server in (one, two):
            server.terminate()
            server.wait()
    print(f"{'velorin /S':<14} {'first frame, median (ms)':>25} {'lowest':>8} {'highest':>8}")
    for name, values in samples.items():
        print(f"{name:<14} {statistics.median(values):>25.1f} {min(values):>8.1f} "
              f"{max(values):>8.1f}")
    ratio = statistics.median(samples["two monitors"]) / statistics.median(samples["one monitor"])
    print(f"two / one: {ratio:.2f}")


if __name__ == "__main__":
    main()
