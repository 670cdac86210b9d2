#!/usr/bin/env python3
"""A song change on an MPD server to its cover on the saver's screen, through velorin-mpd and the
real `velorin /S`, against a floor built of MPD's own client: `mpc current --wait` hears the
change, `mpc readpicture` fetches the picture inside the song, and bench-cover-floor (a program
that receives a "playing" datagram, decodes the file in its own process and paints it full screen,
as bench/cover.py's fair floor) shows it in the same place.

The server (mpd, null audio output, 127.0.0.1 at a free port) plays three 30-second FLAC files on
repeat, each with a 1000x1000 photo-like JPEG of its own inside (bench/cover.py's covers, with
flat patches where the screen is read). Each side has an Xvfb 1920x1080 of its own; a figure runs
from the benchmark's own "next" on the server to the new picture's middle pixel on that side's
screen (DAMAGE events, as bench/cover.py), the sides taking turns, the first of each pair
alternating. The saver follows every change, its own and the floor's.

usage: bench/mpd_cover.py BIN_DIR [RUNS]
"""
import os
import subprocess
import sys
import tempfile
import time

from cover import TIMEOUT, field_box, looks, make_covers, sample, sample_points
from mpd import Server
from saverrun import CoverFloorRun, playing, wait_for
from xserver import Screen, ratio, start_xvfb, summary

WIDTH, HEIGHT = 1920, 1080


def current(server):
    return subprocess.run(["mpc", "current", "-f", "%file%"], env=server.env, check=True,
                          capture_output=True, text=True).stdout.strip()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    processes, screens, servers = [], [], []
    with tempfile.TemporaryDirectory() as home:
        covers = make_covers(home, (1, 2, 3))
        os.makedirs(os.path.join(home, "music"))
        for n, cover in enumerate(covers):
            path = os.path.join(home, "music", f"{n}.flac")
            subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", path, "synth", "30", "sine",
                            str(300 + 100 * n)], check=True)
            subprocess.run(["metaflac", f"--set-tag=TITLE=Song {n}",
                            "--import-picture-from=" + cover, path], check=True)
        server = Server(home)
        try:
            for _ in range(2):
                xvfb, display = start_xvfb(f"{WIDTH}x{HEIGHT}x24")
                servers.append(xvfb)
                screens.append((display, Screen(display)))
            for sub in ("runtime", "devices", "config"):
                os.mkdir(os.path.join(home, sub), 0o700)
            env = dict(server.env, DISPLAY=screens[0][0], QT_QPA_PLATFORM="xcb",
                       XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"),
                       VELORIN_DEVICE_DIR=os.path.join(home, "devices"))
            processes.append(subprocess.Popen([os.path.join(bin_dir, "velorin-mpd")], env=env,
                                              stdout=subprocess.DEVNULL))
            wait_for(lambda: os.path.exists(os.path.join(home, "devices", "cdj")), "velorin-mpd")
            processes.append(subprocess.Popen([os.path.join(bin_dir, "velorin"), "/S"], env=env,
                                              stderr=subprocess.DEVNULL))
            screen = screens[0][1]
            middle = (WIDTH // 2, HEIGHT // 2)
            screen.wait_until(*middle, lambda pixel: pixel != 0, 20)
            time.sleep(1.0)
            box = field_box(screen, WIDTH, HEIGHT)
            points = sample_points(box)

            # What each song's cover looks like on the saver's screen.
            files = [f"{n}.flac" for n in range(len(covers))]
            shown = {}
            while len(shown) < len(files):
                before = sample(screen, points)[0]
                server.next()
                screen.wait_until(*points[0], lambda pixel: pixel != before, 20)
                time.sleep(0.5)
                shown[current(server)] = sample(screen, points)

            saver_ms, floor_ms = [], []
            with CoverFloorRun(bin_dir, screens[1][0], box) as floor:
                floor_looks = looks(floor, screens[1][1], covers, points)
                picture = os.path.join(home, "fetched.jpg")

                def saver_once():
                    target = files[(files.index(current(server)) + 1) % len(files)]
                    start = time.monotonic()
                    server.next()
                    screen.wait_for_pixel(*points[0], shown[target][0], TIMEOUT)
                    saver_ms.append((time.monotonic() - start) * 1000)

                def floor_once():
                    follower = subprocess.Popen(["mpc", "current", "--wait", "-f", "%file%"],
                                                env=server.env, stdout=subprocess.PIPE, text=True)
                    time.sleep(0.4)  # mpc connected and waiting
                    start = time.monotonic()
                    server.next()
                    song = follower.stdout.readline().strip()
                    follower.wait()
                    with open(picture, "wb") as out:
                        subprocess.run(["mpc", "readpicture", song], env=server.env, check=True,
                                       stdout=out)
                    floor.send(playing(picture))
                    expected = floor_looks[files.index(song)]
                    screens[1][1].wait_for_pixel(*points[0], expected[0], TIMEOUT)
                    floor_ms.append((time.monotonic() - start) * 1000)

                for run in range(runs):
                    order = (saver_once, floor_once) if run % 2 == 0 else (floor_once, saver_once)
                    for once in order:
                        once()
                        time.sleep(0.5)
            print(f"song change to its 1000x1000 cover on screen, {WIDTH}x{HEIGHT}, picture "
                  f"{box[2]}x{box[3]}, sides interleaved:")
            print(f"  velorin-mpd + velorin /S          {summary(saver_ms)}  "
                  f"x{ratio(saver_ms, floor_ms):.2f}")
            print(f"  floor: mpc + bench-cover-floor    {summary(floor_ms)}")
        finally:
            for process in reversed(processes):
                process.terminate()
                process.wait(timeout=10)
            for _, screen in screens:
                screen.close()
            for xvfb in servers:
                xvfb.terminate()
                xvfb.wait()
            server.close()


if __name__ == "__main__":
    main()
