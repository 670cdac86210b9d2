#!/usr/bin/env python3
"""velorin-mpris at rest while mpv plays: CPU time per minute and memory, beside its floor.

Starts a private session bus, mpv with its MPRIS plugin (no sound, no video) playing a long tone
with a cover beside it, and velorin-mpris, with a listener in the saver's place that has asked
for both notifications (so the bridge sends a time message a second, as to a running saver).
Side by side, in a device folder of its own and over the same minutes, the floor: the reference
player velorin-player, which speaks through the same endpoint to the same kind of listener but
has no bus, no player to follow and no clock to interpolate. Reads user+system CPU time from
/proc over MINUTES minutes, and the resident set (VmRSS) and its peak (VmHWM) at the end.

usage: bench/mpris_running.py BIN_DIR [MINUTES]
"""
import os
import subprocess
import sys
import tempfile
import time

from xserver import peak_rss_mib


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    bin_dir = sys.argv[1]
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 5
    link = os.path.join(bin_dir, "velorin-link")
    processes = []
    try:
        with tempfile.TemporaryDirectory() as home:
            for sub in ("runtime", "devices", "floor-devices"):
                os.mkdir(os.path.join(home, sub), 0o700)
            tone = os.path.join(home, "tone.flac")
            seconds = int(minutes * 60 + 120)
            subprocess.run(["sox", "-n", "-r", "8000", tone, "synth", str(seconds), "sine", "440"],
                           check=True)
            subprocess.run(["metaflac", "--set-tag=TITLE=Harbour Lights", "--set-tag=ARTIST=Ana",
                            tone], check=True)
            subprocess.run(["convert", "-size", "600x600", "gradient:#ff8800-#0044ff",
                            os.path.join(home, "cover.jpg")], check=True)
            daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       "--print-address=1"], stdout=subprocess.PIPE, text=True)
            processes.append(daemon)
            address = daemon.stdout.readline().strip()
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, HOME=home,
                       XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                       VELORIN_DEVICE_DIR=os.path.join(home, "devices"))
            floor_env = dict(env, VELORIN_DEVICE_DIR=os.path.join(home, "floor-devices"))
            mpv = subprocess.Popen(["mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so",
                                    "--ao=null", "--no-video", tone], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            processes.append(mpv)
            bridge = subprocess.Popen([os.path.join(bin_dir, "velorin-mpris")], env=env,
                                      stdout=subprocess.DEVNULL)
            processes.append(bridge)
            floor = subprocess.Popen([os.path.join(bin_dir, "velorin-player")], env=floor_env,
                                     stdout=subprocess.DEVNULL)
            processes.append(floor)
            time.sleep(2)
            for environment in (env, floor_env):
                listener = subprocess.Popen([link, "listen", "cdjr"], env=environment,
                                            stdout=subprocess.DEVNULL)
                processes.append(listener)
                time.sleep(0.5)
                for request in ("notify_playing_item[on]", "notify_playing_timecode[on]"):
                    subprocess.run([link, "send", "cdj", request], env=environment, check=True)
            time.sleep(5)
            start = time.monotonic()
            start_cpu = {p.pid: cpu_seconds(p.pid) for p in (bridge, floor)}
            time.sleep(minutes * 60)
            elapsed_minutes = (time.monotonic() - start) / 60
            figures = {}
            for name, process in (("velorin-mpris", bridge), ("floor: velorin-player", floor)):
                used = cpu_seconds(process.pid) - start_cpu[process.pid]
                figures[name] = (used / elapsed_minutes, rss_mib(process.pid),
                                 peak_rss_mib(process.pid))
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait(timeout=10)
    print(f"over {elapsed_minutes:.1f} min, mpv playing, a listener taking every message:")
    for name, (cpu, rss, peak) in figures.items():
        print(f"{name:24} CPU {cpu:.3f} s per minute, RSS {rss:.1f} MiB (peak {peak:.1f} MiB)")


if __name__ == "__main__":
    main()
