#!/usr/bin/env python3
"""The saver at rest: CPU time per minute and peak memory while it shows a 1000x1000 cover.

Starts the reference player (real time, speed 1, one time message a second) with a one-item
playlist whose cover is a 1000x1000 JPEG, then `velorin /S` on a private Xvfb at 1920x1080. After
a short warm-up it reads the saver's user+system CPU time from /proc over MINUTES minutes and its
peak resident set size (VmHWM). Picture decoding runs in short-lived helper processes and is not
counted here (bench-picture-load measures it).

usage: bench/running.py BIN_DIR [MINUTES]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from xserver import peak_rss_mib, start_xvfb


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def main():
    bin_dir = sys.argv[1]
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 3
    xvfb, display = start_xvfb()
    processes = []
    try:
        with tempfile.TemporaryDirectory() as home:
            for sub in ("runtime", "devices", "config"):
                os.mkdir(os.path.join(home, sub), 0o700)
            cover = os.path.join(home, "cover.jpg")
            subprocess.run(["convert", "-size", "1000x1000", "gradient:#ff8800-#0044ff", cover],
                           check=True)
            playlist = os.path.join(home, "playlist.json")
            with open(playlist, "w") as out:
                json.dump({"items": [{"kind": "track", "title": "Harbour Lights",
                                      "artist": "Ana Lind", "cdTitle": "Sea & Sky",
                                      "length": "59:00", "picture": cover}]}, out)
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                       XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"),
                       VELORIN_DEVICE_DIR=os.path.join(home, "devices"))
            player = subprocess.Popen([os.path.join(bin_dir, "velorin-player"), "--playlist",
                                       playlist], env=env, stdout=subprocess.DEVNULL)
            processes.append(player)
            time.sleep(1)
            saver = subprocess.Popen([os.path.join(bin_dir, "velorin"), "/S"], env=env)
            processes.append(saver)
            time.sleep(5)
            start_cpu, start = cpu_seconds(saver.pid), time.monotonic()
            time.sleep(minutes * 60)
            used = cpu_seconds(saver.pid) - start_cpu
            elapsed_minutes = (time.monotonic() - start) / 60
            rss = peak_rss_mib(saver.pid)
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait(timeout=10)
        xvfb.terminate()
        xvfb.wait()
    print(f"CPU time of velorin /S: {used / elapsed_minutes:.3f} s per minute "
          f"(over {elapsed_minutes:.1f} min)")
    print(f"peak RSS while showing a 1000x1000 cover: {rss:.1f} MiB")


if __name__ == "__main__":
    main()
