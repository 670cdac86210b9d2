#!/usr/bin/env python3
"""The memory of the saver at rest with a cover shown, against a bare Qt window; and velorin-mpris
at rest beside `playerctl metadata --follow`.

Saver: `velorin /S` on Xvfb 1920x1080 shows a 1000x1000 JPEG cover, then rests REST seconds (its
picture helpers do whatever they do at rest: a spare started, or none). The default rest, 5 s, is
past the 3 s for which the saver keeps its picture helper after a cover (another change is likely
then: a key held on "next"); a rest of 3 or less reads the saver with that helper still there. The figures are summed
over the saver and every process below it: the resident set (VmRSS), which counts each shared
library once per process, and the proportional set (Pss of smaps_rollup), which shares each page
out among the processes that map it. The floor is bench-barewindow (a full-screen Qt Widgets
window with six labels) on the same server, read the same way after the same rest. The two take
turns run by run, the first of each pair alternating. PSS also shares the Qt libraries' pages
with whatever else on the machine maps them: read it beside its floor, never alone.

Bridge: on a private session bus, mpv (with its MPRIS plugin, no sound) plays a long tone;
velorin-mpris follows it and sends to a listener in the saver's place that has asked for both
notifications (a time message a second), while `playerctl metadata --follow` follows the same
player. Both are read after REST seconds. Reported beside the saver's figure, not added to it.

usage: bench/footprint.py BIN_DIR [RUNS] [REST]   (REST in seconds, 5 by default)
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from saverrun import SaverRun, playing, wait_for, xdotool
from xserver import Screen, ratio, start_xvfb, summary

REST = 5.0
BLACK = 0


def memory_kib(pid):
    """VmRSS and Pss of one process, in KiB; zeros for one that has gone."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return rss, pss


def tree(pid):
    """pid and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (FileNotFoundError, ProcessLookupError):
                pass
    found = [pid]
    for process in found:
        found.extend(child for child, parent in parents.items() if parent == process)
    return found


def summed_mib(pid):
    """Summed RSS and PSS of pid's tree, in MiB, and the number of processes."""
    processes = tree(pid)
    readings = [memory_kib(p) for p in processes]
    return (sum(r for r, _ in readings) / 1024, sum(p for _, p in readings) / 1024,
            len(processes))


def measure_saver(bin_dir, display, screen, cover):
    with SaverRun(bin_dir, display) as saver:
        saver.send(playing(cover))
        saver.receive()
        screen.wait_until(960, 540, lambda pixel: pixel != BLACK, 10.0)
        time.sleep(REST)
        return summed_mib(saver.process.pid)


def measure_bare(bin_dir, display):
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([os.path.join(bin_dir, "bench-barewindow")], env=env,
                               stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "^Bare window$"),
                 "the bare window")
        time.sleep(REST)
        return summed_mib(process.pid)
    finally:
        process.terminate()
        process.wait(timeout=10)


class Listener:
    """The saver's place for velorin-mpris: binds "cdjr", asks for both notifications and reads
    whatever comes."""

    def __init__(self, devices):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(os.path.join(devices, "cdjr"))
        self.socket.settimeout(0.1)
        player = os.path.join(devices, "cdj")
        wait_for(lambda: os.path.exists(player), "velorin-mpris's device")
        for request in ("notify_playing_item[on]", "notify_playing_timecode[on]"):
            self.socket.sendto(request.encode(), player)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                self.socket.recv(65536)
            except OSError:
                pass

    def close(self):
        self.stop.set()
        self.thread.join()
        self.socket.close()


def measure_bridge(bin_dir, runs, home):
    processes = []
    samples = {"velorin-mpris": [], "playerctl metadata --follow": []}
    try:
        tone = os.path.join(home, "tone.flac")
        subprocess.run(["sox", "-n", "-r", "8000", tone, "synth", "600", "sine", "440"],
                       check=True)
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--print-address=1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        processes.append(daemon)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=daemon.stdout.readline().strip(),
                   HOME=home)
        env.pop("DISPLAY", None)
        mpv = subprocess.Popen(["mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so",
                                "--ao=null", "--no-video", tone], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(mpv)
        time.sleep(1.0)
        for run in range(runs):
            devices = os.path.join(home, f"devices{run}")
            os.mkdir(devices, 0o700)
            bridge = subprocess.Popen([os.path.join(bin_dir, "velorin-mpris")],
                                      env=dict(env, VELORIN_DEVICE_DIR=devices),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            follower = subprocess.Popen(["playerctl", "metadata", "--follow"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            listener = None
            try:
                listener = Listener(devices)
                time.sleep(REST)
                samples["velorin-mpris"].append(summed_mib(bridge.pid))
                samples["playerctl metadata --follow"].append(summed_mib(follower.pid))
            finally:
                for process in (bridge, follower):
                    process.terminate()
                    process.wait(timeout=10)
                if listener:
                    listener.close()
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait(timeout=10)
    return samples


def report(samples, floor_name):
    floor_rss = [s[0] for s in samples[floor_name]]
    floor_pss = [s[1] for s in samples[floor_name]]
    for name, readings in samples.items():
        rss = [s[0] for s in readings]
        pss = [s[1] for s in readings]
        count = sorted(s[2] for s in readings)
        print(f"{name:<28} RSS {summary(rss, 'MiB')}  x{ratio(rss, floor_rss):.2f}")
        print(f"{'':<28} PSS {summary(pss, 'MiB')}  x{ratio(pss, floor_pss):.2f}  "
              f"(processes {count[0]}-{count[-1]})")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    global REST
    REST = float(sys.argv[3]) if len(sys.argv) > 3 else REST
    floor_name = "bare Qt window"
    samples = {"velorin /S, cover shown": [], floor_name: []}
    # A black root: the middle of the screen turns from black only with the cover.
    xvfb, display = start_xvfb("1920x1080x24", ["-br"])
    screen = Screen(display)
    try:
        with tempfile.TemporaryDirectory() as home:
            cover = os.path.join(home, "cover.jpg")
            subprocess.run(["convert", "-seed", "1", "-size", "1000x1000", "plasma:fractal",
                            "-quality", "90", f"JPEG:{cover}"], check=True)
            for run in range(runs):
                sides = [("velorin /S, cover shown",
                          lambda: measure_saver(bin_dir, display, screen, cover)),
                         (floor_name, lambda: measure_bare(bin_dir, display))]
                for name, measure in (sides if run % 2 == 0 else sides[::-1]):
                    samples[name].append(measure())
            bridge = measure_bridge(bin_dir, max(3, runs // 2), home)
    finally:
        screen.close()
        xvfb.terminate()
        xvfb.wait()
    print(f"memory at rest, {REST:.0f} s after the last change, summed over each program's "
          f"processes (sides interleaved run by run); ratios to the floor below each")
    report(samples, floor_name)
    report(bridge, "playerctl metadata --follow")


if __name__ == "__main__":
    main()
