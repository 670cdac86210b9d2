#!/usr/bin/env python3
"""End-to-end cost of a player's message through the device link: "playing" messages of 1, 16 and
64 KiB (64 KiB being 65,536 bytes, the link's limit for one message; the title padded, a new one
each time, no picture), against the floor of bench-link-echo, a bare receiver that reads each
datagram and answers at once.

Cost is the receiver's CPU time per message, all of it: reading the datagram, handling the
message, laying out and painting the texts, talking to the X server (from
/proc/PID/task/*/schedstat). Messages go one at a time: each waits for the receiver's answer
("playlist_getpointer", which the saver sends once it has handled the message), then BREATH
seconds for the paint that follows. The time from sending to the answer is printed too. The
saver runs on Xvfb 1920x1080. Sizes and sides take turns run by run, BATCH messages a turn.

usage: bench/linkcost.py BIN_DIR [RUNS]      (bench-link-echo is looked for in BIN_DIR)
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

from saverrun import SaverRun, playing
from xserver import ratio, start_xvfb, summary

SIZES = [1024, 16 * 1024, 64 * 1024]
BATCH = 10
BREATH = 0.03


def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
            total += int(stat.read().split()[0])
    return total


class Echo:
    def __init__(self, bin_dir):
        self.home = tempfile.TemporaryDirectory()
        self.devices = self.home.name
        self.player = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.player.bind(os.path.join(self.devices, "cdj"))
        self.player.settimeout(20)
        self.sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.process = subprocess.Popen([os.path.join(bin_dir, "bench-link-echo")],
                                        env=dict(os.environ, VELORIN_DEVICE_DIR=self.devices))
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(self.devices, "cdjr")):
            if time.monotonic() > deadline:
                raise RuntimeError("bench-link-echo did not start")
            time.sleep(0.01)

    def send(self, message):
        self.sender.sendto(message.encode(), os.path.join(self.devices, "cdjr"))

    def receive(self):
        return self.player.recv(65536).decode()

    def close(self):
        self.process.kill()
        self.process.wait()
        self.home.cleanup()


def batch(side, pid, size, first_letter):
    """CPU milliseconds per message and the answer times of BATCH messages."""
    answers = []
    before = cpu_ns(pid)
    for i in range(BATCH):
        letter = "abcdefghijklmnopqrstuvwxyz"[(first_letter + i) % 26]
        start = time.monotonic_ns()
        side.send(playing(size=size, letter=letter))
        while side.receive() != "playlist_getpointer":
            pass
        answers.append((time.monotonic_ns() - start) / 1e6)
        time.sleep(BREATH)
    return (cpu_ns(pid) - before) / 1e6 / BATCH, answers


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    xvfb, display = start_xvfb("1920x1080x24")
    echo = None
    results = {side: {size: ([], []) for size in SIZES} for side in ("saver", "floor")}
    try:
        echo = Echo(bin_dir)
        with SaverRun(bin_dir, display) as saver:
            time.sleep(0.5)
            saver.drain()
            sides = {"saver": (saver, saver.process.pid), "floor": (echo, echo.process.pid)}
            for run in range(runs + 1):
                for size in SIZES:
                    for name, (side, pid) in sides.items():
                        cost, answers = batch(side, pid, size, run * BATCH)
                        if run > 0:  # the first round warms both up
                            results[name][size][0].append(cost)
                            results[name][size][1].extend(answers)
    finally:
        if echo:
            echo.close()
        xvfb.terminate()
        xvfb.wait()
    print(f"CPU time per message, {BATCH} a turn (sizes and sides interleaved run by run)")
    for size in SIZES:
        saver_cost, saver_answers = results["saver"][size]
        floor_cost, floor_answers = results["floor"][size]
        print(f"{size // 1024:>3} KiB  saver {summary(saver_cost)}  "
              f"x{ratio(saver_cost, floor_cost):.0f}   answer {summary(saver_answers)}")
        print(f"{'':>8} floor {summary(floor_cost)}        answer {summary(floor_answers)}")


if __name__ == "__main__":
    main()
