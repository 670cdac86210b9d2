#!/usr/bin/env python3
"""A cover from the "playing" message that names it to the picture on screen, against a fair floor
(bench-cover-floor: a program that receives the same datagram on the same kind of device, decodes
the file in its own process and paints it in a full-screen Qt window), with a plain scaled decode
of the same file at the same size in one warm process (bench-scaled-decode) beside them: the
decode alone, which every receiver pays and which leaves out the delivery and the paint.

For each screen (1920x1080 and 3840x2160) the saver and the floor each have an Xvfb of their own;
the benchmark is their player. Two photo-like JPEG covers (1000x1000 unless COVER says otherwise,
e.g. 6000x4000 for 24 Mpx) take turns, so every message changes the picture. A figure runs from
the message leaving here to the new picture's pixels on that side's X server (the middle of the
picture, read off the server whenever it reports a change on screen, the DAMAGE extension; then
four more points to check that the whole picture is there). The place and size of the picture are
found from the first cover the saver shows; the floor paints at that place and the decode is asked
for that size.

Covers change with the item playing, seconds apart in use, and nothing announces the change when
the skip is made in the player itself. Each side's cover comes GAP seconds after its last one was
on screen, one row per gap (GAPS, comma-separated; 0.5 and 4.5 by default): after 0.5 s the saver
still holds the picture helper it readied after the last cover, after 4.5 s it has ended it (it
keeps one 3 s) and starts one for the cover. The sides take turns run by run, the first of each
pair alternating, so that whatever else the machine does falls on all of them alike. A key held
on "next" is bench/burst.py's.

usage: bench/cover.py BIN_DIR [RUNS] [GAPS] [COVER]
       (bench-cover-floor and bench-scaled-decode are looked for in BIN_DIR)
"""
import os
import subprocess
import sys
import tempfile
import time

from saverrun import READY_TIMEOUT, CoverFloorRun, SaverRun, playing
from xserver import Screen, ratio, start_xvfb, summary

SCREENS = [(1920, 1080), (3840, 2160)]
BLACK = 0
TIMEOUT = 10.0


COVER_SIZE = (1000, 1000)


def make_covers(folder, seeds, size=COVER_SIZE):
    """Photo-like JPEG covers of size (width, height), one a seed, in folder. Where
    sample_points() looks, each has a flat patch of a colour of its own: the saver's content
    drifts a pixel at a time against burn-in, and a photo's pixel would change under a point that
    a flat patch keeps."""
    width, height = size
    half = max(width, height) // 25
    covers = []
    for seed in seeds:
        path = os.path.join(folder, f"cover{seed}.jpg")
        colour = f"rgb({seed * 53 % 256},{seed * 97 % 256},{seed * 151 % 256})"
        patches = []
        for x, y in sample_points((0, 0, width, height)):
            patches += ["-draw", f"rectangle {x - half},{y - half} {x + half},{y + half}"]
        subprocess.run(["convert", "-seed", str(seed), "-size", f"{width}x{height}",
                        "plasma:fractal",
                        "-fill", colour, *patches, "-quality", "90", f"JPEG:{path}"], check=True)
        covers.append(path)
    return covers


def field_box(screen, width, height):
    """The picture's rectangle: the unbroken run of non-black pixels through the middle of the
    screen, across and down (the text fields above and below are apart from it)."""
    def run(line, middle):
        if line[middle] == BLACK:
            raise RuntimeError("no cover on screen")
        first = middle
        while first > 0 and line[first - 1] != BLACK:
            first -= 1
        last = middle
        while last + 1 < len(line) and line[last + 1] != BLACK:
            last += 1
        return first, last - first + 1

    x, w = run(screen.pixels(0, height // 2, width, 1), width // 2)
    y, h = run(screen.pixels(width // 2, 0, 1, height), height // 2)
    return x, y, w, h


def sample_points(box):
    x, y, w, h = box
    return [(x + w // 2, y + h // 2), (x + w // 4, y + h // 4), (x + 3 * w // 4, y + h // 4),
            (x + w // 4, y + 3 * h // 4), (x + 3 * w // 4, y + 3 * h // 4)]


def sample(screen, points):
    return [screen.pixels(x, y, 1, 1)[0] for x, y in points]


def looks(side, screen, covers, points, now=None, rest=0.5):
    """What each cover looks like at points on one side's screen, shown one after the other,
    starting after covers[now], the one on screen now if any, and ending with it. Each is waited
    for (the first may take a cold start's time), then given rest seconds more."""
    shown = [None] * len(covers)
    before = screen.pixels(*points[0], 1, 1)[0]
    first = 0 if now is None else now + 1
    for i in range(len(covers)):
        index = (first + i) % len(covers)
        side.send(playing(covers[index]))
        before = screen.wait_until(*points[0], lambda pixel: pixel != before, READY_TIMEOUT)
        time.sleep(rest)
        shown[index] = sample(screen, points)
    middles = [s[0] for s in shown]
    if len(set(middles)) != len(middles):
        raise RuntimeError("two covers look the same in the middle")
    return shown


def show(side, screen, message, points, expected):
    """Sends message and returns the milliseconds until the middle point shows expected[0]; the
    other points must then show the rest."""
    start = time.monotonic_ns()
    side.send(message)
    # The middle alone, looked at whenever the screen changes: the picture reaches the screen in
    # one piece, and the other points are checked once it is there.
    try:
        screen.wait_for_pixel(*points[0], expected[0], TIMEOUT)
    except RuntimeError as error:
        raise RuntimeError(f"{type(side).__name__}, waiting for {expected[0]:06x}: {error}") \
            from None
    elapsed = (time.monotonic_ns() - start) / 1e6
    if sample(screen, points) != expected:
        raise RuntimeError("the cover reached the screen in pieces")
    return elapsed


class Side:
    """A program showing covers on a screen of its own, the cover it shows now and when it came."""

    def __init__(self, run, screen, points, covers, gaps, now=None):
        self.run, self.screen, self.points = run, screen, points
        self.shown = looks(run, screen, covers, points, now)
        self.current = len(covers) - 1 if now is None else now
        self.last = time.monotonic()
        self.times = {gap: [] for gap in gaps}

    def once(self, covers, gap):
        """The next cover, gap seconds after the last one was on screen."""
        time.sleep(max(0.0, self.last + gap - time.monotonic()))
        target = (self.current + 1) % len(covers)
        self.times[gap].append(show(self.run, self.screen, playing(covers[target]), self.points,
                                    self.shown[target]))
        self.current = target
        self.last = time.monotonic()


def measure_screen(bin_dir, size, covers, runs, gaps):
    width, height = size
    servers, screens = [], []
    decoder = None
    try:
        for _ in range(2):
            xvfb, display = start_xvfb(f"{width}x{height}x24")
            servers.append((xvfb, display))
            screens.append(Screen(display))
        decoder = subprocess.Popen([os.path.join(bin_dir, "bench-scaled-decode")],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        with SaverRun(bin_dir, servers[0][1]) as saver:
            saver.send(playing(covers[0]))
            assert saver.receive() == "playlist_getpointer"
            time.sleep(1.0)
            box = field_box(screens[0], width, height)
            points = sample_points(box)
            saver_side = Side(saver, screens[0], points, covers, gaps, now=0)
            with CoverFloorRun(bin_dir, servers[1][1], box) as floor:
                floor_side = Side(floor, screens[1], points, covers, gaps)

                decode_times = []

                def decode_once(path):
                    decoder.stdin.write(f"{box[2]} {box[3]} {path}\n")
                    decoder.stdin.flush()
                    answer = decoder.stdout.readline().strip()
                    if answer == "error":
                        raise RuntimeError("bench-scaled-decode could not decode the cover")
                    return float(answer)

                decode_once(covers[0])  # warm-up
                for run in range(runs):
                    order = [saver_side, floor_side] if run % 2 == 0 else [floor_side, saver_side]
                    for gap in gaps:
                        for side in order:
                            side.once(covers, gap)
                            if side is saver_side:
                                saver.drain()
                    decode_times.append(decode_once(covers[run % len(covers)]))
    finally:
        if decoder:
            decoder.stdin.close()
            decoder.wait()
        for screen in screens:
            screen.close()
        for xvfb, _ in servers:
            xvfb.terminate()
            xvfb.wait()
    return box, saver_side.times, floor_side.times, decode_times


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    gaps = [float(gap) for gap in sys.argv[3].split(",")] if len(sys.argv) > 3 else [0.5, 4.5]
    cover = tuple(int(side) for side in sys.argv[4].split("x")) if len(sys.argv) > 4 \
        else COVER_SIZE
    with tempfile.TemporaryDirectory() as home:
        covers = make_covers(home, (1, 2), cover)
        print(f"message to cover on screen, {cover[0]}x{cover[1]} JPEG (sides interleaved run by "
              f"run, each side's covers GAP s apart); ratios to the fair floor and to the decode "
              f"alone")
        for size in SCREENS:
            box, saver, floor, decode = measure_screen(bin_dir, size, covers, runs, gaps)
            label = f"{size[0]}x{size[1]} picture {box[2]}x{box[3]}"
            for gap in gaps:
                print(f"{label:<30} GAP {gap:<4} saver       {summary(saver[gap])}  "
                      f"x{ratio(saver[gap], floor[gap]):.2f} "
                      f"(x{ratio(saver[gap], decode):.2f} the decode)")
                print(f"{'':<30} GAP {gap:<4} fair floor  {summary(floor[gap])}")
                label = ""
            print(f"{'':<30} decode only       {summary(decode)}")


if __name__ == "__main__":
    main()
