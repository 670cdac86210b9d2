#!/usr/bin/env python3
"""A cover from the "playing" message that names it to the picture on screen, against its floor: a
plain scaled decode of the same file at the same size in one warm process (bench-scaled-decode).

For each screen (1920x1080 and 3840x2160 on Xvfb) the saver runs as the only program; the
benchmark is its player. Two 1000x1000 photo-like JPEG covers take turns, so every message
changes the picture. The saver's figure runs from the message leaving here to the new picture's
pixels on the X server (the middle of the picture field, read off the server whenever it reports
a change on screen, then four more points to check that the whole picture is there); the size of the picture on
screen is found from the first cover shown, and the floor decodes to exactly that size. The two
sides take turns run by run. Covers change with the item playing, seconds apart in use, so runs
are GAP seconds apart (0.5 by default); a gap of 0 shows covers in quick succession (a key held
on "next").

usage: bench/cover.py BIN_DIR [RUNS] [GAP]      (bench-scaled-decode is looked for in BIN_DIR)
"""
import os
import subprocess
import sys
import tempfile
import time

from saverrun import SaverRun, playing, wait_for
from xserver import Screen, ratio, start_xvfb, summary

SCREENS = [(1920, 1080), (3840, 2160)]
BLACK = 0


def field_box(screen, width, height):
    """The picture field's rectangle: the unbroken run of non-black pixels through the middle of
    the screen, across and down (the text fields above and below are apart from it)."""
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


def sample(screen, points):
    return [screen.pixels(x, y, 1, 1)[0] for x, y in points]


def measure_screen(bin_dir, size, covers, runs, gap):
    width, height = size
    xvfb, display = start_xvfb(f"{width}x{height}x24")
    screen = Screen(display)
    floor_process = None
    saver_times, floor_times = [], []
    try:
        floor_process = subprocess.Popen([os.path.join(bin_dir, "bench-scaled-decode")],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        with SaverRun(bin_dir, display) as saver:
            saver.send(playing(covers[0]))
            assert saver.receive() == "playlist_getpointer"
            time.sleep(1.0)
            x, y, w, h = field_box(screen, width, height)
            points = [(x + w // 2, y + h // 2), (x + w // 4, y + h // 4),
                      (x + 3 * w // 4, y + h // 4), (x + w // 4, y + 3 * h // 4),
                      (x + 3 * w // 4, y + 3 * h // 4)]
            shown = [sample(screen, points)]
            saver.send(playing(covers[1]))
            assert saver.receive() == "playlist_getpointer"
            time.sleep(1.0)
            shown.append(sample(screen, points))
            if shown[0] == shown[1]:
                raise RuntimeError("the two covers look the same at the sampled points")

            def floor_once(path):
                floor_process.stdin.write(f"{w} {h} {path}\n")
                floor_process.stdin.flush()
                answer = floor_process.stdout.readline().strip()
                if answer == "error":
                    raise RuntimeError("the floor could not decode the cover")
                return float(answer)

            floor_once(covers[0])  # warm-up
            current = 1
            for _ in range(runs):
                time.sleep(gap)
                target = 1 - current
                start = time.monotonic_ns()
                saver.send(playing(covers[target]))
                # The middle alone, looked at whenever the screen changes: the picture reaches
                # the screen in one piece, and the other points are checked once it is there.
                screen.wait_for_pixel(*points[0], shown[target][0], 10.0)
                saver_times.append((time.monotonic_ns() - start) / 1e6)
                if sample(screen, points) != shown[target]:
                    raise RuntimeError("the cover reached the screen in pieces")
                saver.drain()
                current = target
                floor_times.append(floor_once(covers[target]))
    finally:
        if floor_process:
            floor_process.stdin.close()
            floor_process.wait()
        screen.close()
        xvfb.terminate()
        xvfb.wait()
    return (w, h), saver_times, floor_times


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    gap = float(sys.argv[3]) if len(sys.argv) > 3 else 0.5
    with tempfile.TemporaryDirectory() as home:
        covers = []
        for seed in (1, 2):
            path = os.path.join(home, f"cover{seed}.jpg")
            subprocess.run(["convert", "-seed", str(seed), "-size", "1000x1000", "plasma:fractal",
                            "-quality", "90", f"JPEG:{path}"], check=True)
            covers.append(path)
        print(f"message to cover on screen, 1000x1000 JPEG, against a plain scaled decode "
              f"(sides interleaved run by run, {gap} s apart)")
        for size in SCREENS:
            field, saver_times, floor_times = measure_screen(bin_dir, size, covers, runs, gap)
            label = f"{size[0]}x{size[1]} field {field[0]}x{field[1]}"
            print(f"{label:<32} saver  {summary(saver_times)}  x{ratio(saver_times, floor_times):.2f}")
            print(f"{'':<32} floor  {summary(floor_times)}")


if __name__ == "__main__":
    main()
