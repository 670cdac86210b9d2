#!/usr/bin/env python3
"""Start-up of `velorin /S` against a bare full-screen Qt Widgets window with six labels that takes
the focus as the saver does (bench-barewindow), on Xvfb 1920x1080.

The figure is the time from starting the process to its first frame on screen: Xvfb's root window
is white here and stays so until a window's content reaches the server, so the clock stops when
the middle of the screen, read off the server whenever it reports a change (the DAMAGE
extension), shows anything else (both programs paint their background there: black and grey).
Neither program's window has a background of the server's own, so the first change there is the
program's frame. The saver starts as it does in use, with a player's device bound beside it (read
by nobody: its three start-up messages fit in the queue). The waiting neither polls the server
nor takes the CPU from the program measured. It also reads the peak resident set size (VmHWM) a
second after the frame. The two programs take turns run by run, the first of each pair
alternating, so that whatever else the machine does falls on both alike.

usage: bench/startup.py BIN_DIR [RUNS]
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

from xserver import Screen, peak_rss_mib, ratio, start_xvfb, summary

TIMEOUT = 20.0
WHITE = 0xFFFFFF


def measure(command, env, screen, width, height):
    x, y = width // 2, height // 2
    if screen.pixels(x, y, 1, 1) != [WHITE]:
        raise RuntimeError("the root window is not white")
    player = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    player_path = os.path.join(env["VELORIN_DEVICE_DIR"], "cdj")
    player.bind(player_path)
    start = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stderr=subprocess.DEVNULL)
    try:
        screen.wait_until(x, y, lambda pixel: pixel != WHITE, TIMEOUT)
        shown = time.monotonic_ns()
        time.sleep(1.0)
        rss = peak_rss_mib(process.pid)
    finally:
        process.terminate()
        process.wait(timeout=10)
        player.close()
        os.unlink(player_path)
    # The screen must be white again before the next run starts.
    deadline = time.monotonic() + TIMEOUT
    while screen.pixels(x, y, 1, 1) != [WHITE] and time.monotonic() < deadline:
        time.sleep(0.005)
    return (shown - start) / 1e6, rss


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    xvfb, display = start_xvfb("1920x1080x24", ["-wr"])
    screen = Screen(display)
    # The server's change reports start here, not inside the first run's figure.
    screen.wait_until(0, 0, lambda pixel: True, TIMEOUT)
    programs = {
        "bare window (6 labels)": [os.path.join(bin_dir, "bench-barewindow")],
        "velorin /S": [os.path.join(bin_dir, "velorin"), "/S"],
    }
    results = {name: [] for name in programs}
    try:
        with tempfile.TemporaryDirectory() as home:
            runtime = os.path.join(home, "runtime")
            os.mkdir(runtime, 0o700)
            os.mkdir(os.path.join(home, "devices"), 0o700)
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                       XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       VELORIN_DEVICE_DIR=os.path.join(home, "devices"))
            for run in range(runs):
                order = list(programs.items())
                for name, command in (order if run % 2 == 0 else order[::-1]):
                    results[name].append(measure(command, env, screen, 1920, 1080))
    finally:
        screen.close()
        xvfb.terminate()
        xvfb.wait()
    floor = [s[0] for s in results["bare window (6 labels)"]]
    print("first frame on screen, from process start (1920x1080, sides interleaved run by run)")
    for name, samples in results.items():
        times = [s[0] for s in samples]
        rss = sorted(s[1] for s in samples)
        print(f"{name:<24} {summary(times)}  x{ratio(times, floor):.2f}  "
              f"peak RSS median {rss[len(rss) // 2]:.1f} MiB")


if __name__ == "__main__":
    main()
