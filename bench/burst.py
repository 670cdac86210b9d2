#!/usr/bin/env python3
"""A key held on "next": a burst of 30 "playing" messages, INTERVAL ms apart (40 by default, the
X server's key repeat), each naming another 1000x1000 JPEG cover, against the fair floor
(bench-cover-floor, which reads whatever has arrived, decodes the newest cover in its own process
and paints it) doing the same burst; and the number of picture helper processes the saver starts.

Both sides run on Xvfb 1920x1080, each on a server of its own. Before each burst a side shows
cover A and rests a second, as a saver does before someone reaches for the key. The burst then
alternates covers B and C and ends with D, seen nowhere else, so that the figure can only stop at
the last cover: from the first message leaving here to D's pixels on that side's screen (read off
the server whenever it reports a change, as bench/cover.py does), the whole burst as someone
holding the key sees it. The time from the last message, what is left once the key is let go, is
printed beside it: the sharper view, without the sending time that both sides share. The sides
take turns run by run, the first of each pair alternating.

The helpers are counted with an exact tally, whatever the saver's pool does with them: the saver
runs as a copy beside bench-helper-counter in velorin-picture's place, which notes each start and
becomes the real helper (one more exec per helper, a static program: well under a millisecond).
A burst's count runs from its first message to a second after its last cover is on screen, so a
helper readied for the next item counts too.

usage: bench/burst.py BIN_DIR [RUNS] [INTERVAL_MS]
"""
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

from cover import TIMEOUT, field_box, looks, make_covers, sample, sample_points
from saverrun import CoverFloorRun, SaverRun, playing
from xserver import Screen, ratio, start_xvfb, summary

BURST = 30
REST = 1.0


class Drain:
    """Reads the saver's answers to the player while a burst runs: unread, they would fill the
    player's queue and make the saver wait for room."""

    def __init__(self, saver):
        self.saver = saver
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.saver.player.settimeout(0.05)
        while not self.stop.is_set():
            try:
                self.saver.player.recv(65536)
            except OSError:
                pass

    def close(self):
        self.stop.set()
        self.thread.join()


def burst(side, screen, points, shown, covers, interval):
    """One burst on one side; returns ms from the last message and from the first to the last
    cover on screen."""
    side.send(playing(covers[0]))
    screen.wait_for_pixel(*points[0], shown[0][0], TIMEOUT)
    time.sleep(REST)
    messages = [playing(covers[1 + i % 2]) for i in range(BURST - 1)] + [playing(covers[3])]
    first = time.monotonic_ns()
    for i, message in enumerate(messages):
        wait = first / 1e9 + i * interval - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        last = time.monotonic_ns()
        side.send(message)
    screen.wait_for_pixel(*points[0], shown[3][0], TIMEOUT)
    shown_at = time.monotonic_ns()
    if sample(screen, points) != shown[3]:
        raise RuntimeError("the last cover reached the screen in pieces")
    return (shown_at - last) / 1e6, (shown_at - first) / 1e6


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    interval = (float(sys.argv[3]) if len(sys.argv) > 3 else 40) / 1000
    servers, screens = [], []
    figures = {"saver": [], "floor": []}
    helpers = []
    try:
        with tempfile.TemporaryDirectory() as home:
            covers = make_covers(home, (1, 2, 3, 4))
            counted = os.path.join(home, "bin")
            os.mkdir(counted)
            shutil.copy2(os.path.join(bin_dir, "velorin"), counted)
            shutil.copy2(os.path.join(bin_dir, "bench-helper-counter"),
                         os.path.join(counted, "velorin-picture"))
            log = os.path.join(home, "helpers.log")
            open(log, "w").close()
            env = {"VELORIN_BENCH_HELPER": os.path.join(bin_dir, "velorin-picture"),
                   "VELORIN_BENCH_HELPER_LOG": log}
            for _ in range(2):
                xvfb, display = start_xvfb("1920x1080x24")
                servers.append((xvfb, display))
                screens.append(Screen(display))
            with SaverRun(counted, servers[0][1], env=env) as saver:
                saver.send(playing(covers[0]))
                saver.receive()
                time.sleep(REST)
                box = field_box(screens[0], 1920, 1080)
                points = sample_points(box)
                saver_shown = looks(saver, screens[0], covers, points, now=0)
                drain = Drain(saver)
                try:
                    with CoverFloorRun(bin_dir, servers[1][1], box) as floor:
                        floor_shown = looks(floor, screens[1], covers, points)
                        sides = [("saver", saver, screens[0], saver_shown),
                                 ("floor", floor, screens[1], floor_shown)]
                        for run in range(runs):
                            for name, side, screen, shown in (sides if run % 2 == 0
                                                              else sides[::-1]):
                                before = os.path.getsize(log)
                                figures[name].append(
                                    burst(side, screen, points, shown, covers, interval))
                                if name == "saver":
                                    time.sleep(REST)
                                    helpers.append(os.path.getsize(log) - before)
                finally:
                    drain.close()
    finally:
        for screen in screens:
            screen.close()
        for xvfb, _ in servers:
            xvfb.terminate()
            xvfb.wait()
    print(f"a burst of {BURST} covers {interval * 1000:.0f} ms apart, 1920x1080, picture "
          f"{box[2]}x{box[3]} (sides interleaved run by run)")
    for label, index in (("first message to last cover", 1), ("last message to last cover", 0)):
        saver_times = [f[index] for f in figures["saver"]]
        floor_times = [f[index] for f in figures["floor"]]
        print(f"{label:<28} saver {summary(saver_times)}  "
              f"x{ratio(saver_times, floor_times):.2f}")
        print(f"{'':<28} floor {summary(floor_times)}")
    print(f"picture helpers started per burst: median {statistics.median(helpers):g}  "
          f"min-max {min(helpers)}-{max(helpers)}  n={len(helpers)}")


if __name__ == "__main__":
    main()
