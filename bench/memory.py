#!/usr/bin/env python3
"""Peak memory of `velorin /S` during a flood, against the same saver idle.

For each run: start the saver on Xvfb 1920x1080, show a 1000x1000 cover, and read its resident set
size after a second at rest (the floor). Then two senders loop a "playing" message that names a
cover and carries 65,000 characters (so that every message waits for a decode while the others
arrive) for FLOOD seconds, and the figure is the peak resident set size (VmHWM) by the end. A
flood whose saver passes CAP MiB is stopped there (the figure then reads ">= CAP"). Each run
yields both sides.

usage: bench/memory.py BIN_DIR [RUNS]
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from saverrun import SaverRun, playing
from xserver import peak_rss_mib, start_xvfb, summary

FLOOD = 3.0
CAP = 1500


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def flood(path, message, stop):
    sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sender.settimeout(0.2)
    while not stop.is_set():
        try:
            sender.sendto(message, path)
        except socket.timeout:
            pass
        except OSError:
            time.sleep(0.01)
    sender.close()


def measure(bin_dir, display, cover):
    with SaverRun(bin_dir, display) as saver:
        saver.send(playing(cover))
        saver.receive()
        time.sleep(1.0)
        idle = rss_mib(saver.process.pid)
        title = "x" * 65000
        message = playing(cover, title=title).encode()
        stop = threading.Event()
        senders = [threading.Thread(target=flood, args=(os.path.join(saver.devices, "cdjr"),
                                                        message, stop), daemon=True)
                   for _ in range(2)]
        for sender in senders:
            sender.start()
        deadline = time.monotonic() + FLOOD
        capped = False
        while time.monotonic() < deadline:
            if rss_mib(saver.process.pid) > CAP:
                capped = True
                break
            saver.drain()
            time.sleep(0.05)
        peak = peak_rss_mib(saver.process.pid)
        stop.set()
        for sender in senders:
            sender.join()
    return idle, peak, capped


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    xvfb, display = start_xvfb("1920x1080x24")
    idle, peak, capped = [], [], 0
    try:
        with tempfile.TemporaryDirectory() as home:
            cover = os.path.join(home, "cover.jpg")
            subprocess.run(["convert", "-seed", "1", "-size", "1000x1000", "plasma:fractal",
                            "-quality", "90", f"JPEG:{cover}"], check=True)
            for _ in range(runs):
                at_rest, at_peak, was_capped = measure(bin_dir, display, cover)
                idle.append(at_rest)
                peak.append(at_peak)
                capped += was_capped
    finally:
        xvfb.terminate()
        xvfb.wait()
    print(f"resident memory, {FLOOD:.0f} s flood of 65,000-character covers from two senders")
    print(f"idle        {summary(idle, 'MiB')}")
    print(f"flood peak  {summary(peak, 'MiB')}"
          + (f"  ({capped} run(s) stopped at >= {CAP} MiB)" if capped else ""))
    growth = sorted(p - i for p, i in zip(peak, idle))
    print(f"growth      {summary(growth, 'MiB')}")


if __name__ == "__main__":
    main()
