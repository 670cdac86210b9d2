#!/usr/bin/env python3
"""velorin-mpd beside MPD's own client, mpc, on a real mpd of the benchmark's own (null audio
output, 127.0.0.1 at a free port, three 30-second FLAC files made with sox, the queue on repeat).

Latency: from a song change on the server (the benchmark's own "next" on a connection of its
own) to the new "playing" datagram on "cdjr", where a listener in the saver's place has asked for
item notifications; against `mpc current --wait` printing the same change. Both hear every
change, so each round pairs the two from the same instant; nothing is subtracted. With --covers
every song has a 1000x1000 JPEG inside, which velorin-mpd reads before the item goes out (mpc
reads none): the cost of the cover in the same figure; beside it, the time by which
`mpc readpicture` has fetched the same picture after mpc printed the change.

At rest: the server plays on; velorin-mpd sends its listener a time a second; `mpc idleloop`
follows the same server. CPU per minute over REST seconds, then RSS and PSS of each.

usage: bench/mpd.py BIN_DIR [RUNS] [REST] [--covers]
"""
import os
import selectors
import socket
import subprocess
import sys
import tempfile
import time

from footprint import memory_kib

SONGS = 3


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
            total += int(stat.read().split()[0])
    return total / 1e9


def spread(samples):
    samples = sorted(samples)
    return samples[len(samples) // 2], samples[0], samples[-1]


def make_music(folder, covers):
    os.makedirs(folder)
    cover = os.path.join(folder, "..", "cover.jpg")
    if covers:
        subprocess.run(["convert", "-size", "1000x1000", "plasma:", "-quality", "90", cover],
                       check=True)
    for n in range(SONGS):
        path = os.path.join(folder, f"{n}.flac")
        subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", path, "synth", "30", "sine",
                        str(300 + 100 * n)], check=True)
        tags = [f"--set-tag=TITLE=Song {n}", "--set-tag=ARTIST=Ana"]
        if covers:
            tags.append("--import-picture-from=" + cover)
        subprocess.run(["metaflac", *tags, path], check=True)


class Server:
    """mpd, and a connection of the benchmark's own to change songs on it."""

    def __init__(self, home):
        self.port = free_port()
        config = os.path.join(home, "mpd.conf")
        with open(config, "w") as out:
            out.write(f'music_directory "{home}/music"\nplaylist_directory "{home}"\n'
                      f'db_file "{home}/db"\nlog_file "{home}/log"\n'
                      f'bind_to_address "127.0.0.1"\nport "{self.port}"\n'
                      'audio_output {\n type "null"\n name "null"\n}\n')
        self.process = subprocess.Popen(["mpd", "--no-daemon", config])
        self.env = dict(os.environ, MPD_HOST="127.0.0.1", MPD_PORT=str(self.port))
        deadline = time.monotonic() + 10
        while subprocess.run(["mpc", "status"], env=self.env,
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("mpd did not start")
            time.sleep(0.1)
        for command in (["update", "--wait"], ["add", "/"], ["repeat", "on"], ["play"]):
            subprocess.run(["mpc", *command], env=self.env, check=True, capture_output=True)
        self.control = socket.create_connection(("127.0.0.1", self.port))
        self.control.recv(100)

    def next(self):
        self.control.sendall(b"next\n")
        if not self.control.recv(100).startswith(b"OK"):
            raise RuntimeError("next refused")

    def close(self):
        self.control.close()
        self.process.terminate()
        self.process.wait(timeout=10)


class SaverEnd:
    """The saver's side of the devices: receives on cdjr, sends to cdj."""

    def __init__(self, devices):
        self.devices = devices
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(os.path.join(devices, "cdjr"))
        self.socket.settimeout(10)

    def send(self, message):
        self.socket.sendto(message.encode(), os.path.join(self.devices, "cdj"))

    def next_playing(self):
        while True:
            message = self.socket.recv(65536).decode()
            if message.startswith("playing["):
                return message


def main():
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    covers = "--covers" in sys.argv
    bin_dir = arguments[0]
    runs = int(arguments[1]) if len(arguments) > 1 else 20
    rest = float(arguments[2]) if len(arguments) > 2 else 60
    processes = []
    with tempfile.TemporaryDirectory() as home:
        make_music(os.path.join(home, "music"), covers)
        server = Server(home)
        try:
            devices = os.path.join(home, "devices")
            os.makedirs(os.path.join(home, "runtime"), mode=0o700)
            os.makedirs(devices, mode=0o700)
            env = dict(server.env, VELORIN_DEVICE_DIR=devices,
                       XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
            bridge = subprocess.Popen([os.path.join(bin_dir, "velorin-mpd")], env=env,
                                      stdout=subprocess.DEVNULL)
            processes.append(bridge)
            while not os.path.exists(os.path.join(devices, "cdj")):
                time.sleep(0.01)
            saver = SaverEnd(devices)
            saver.send("notify_playing_item[on]")
            saver.next_playing()

            bridge_ms, mpc_ms, picture_ms = [], [], []
            for _ in range(runs):
                follower = subprocess.Popen(["mpc", "current", "--wait", "-f", "%file%"],
                                            env=server.env, stdout=subprocess.PIPE)
                time.sleep(0.4)  # mpc connected and waiting
                # Each side timed as its answer arrives, whichever comes first.
                waiting = selectors.DefaultSelector()
                waiting.register(saver.socket, selectors.EVENT_READ, bridge_ms)
                waiting.register(follower.stdout, selectors.EVENT_READ, mpc_ms)
                start = time.monotonic()
                server.next()
                while waiting.get_map():
                    for key, _ in waiting.select(timeout=10):
                        if key.data is bridge_ms:
                            if not saver.socket.recv(65536).startswith(b"playing["):
                                continue
                        else:
                            song = follower.stdout.readline().decode().strip()
                        key.data.append((time.monotonic() - start) * 1000)
                        waiting.unregister(key.fileobj)
                follower.wait(timeout=10)
                if covers:
                    # The same cover fetched by MPD's own client once it printed the change.
                    subprocess.run(["mpc", "readpicture", song], env=server.env, check=True,
                                   stdout=subprocess.DEVNULL)
                    picture_ms.append((time.monotonic() - start) * 1000)
                time.sleep(0.2)
            print(f"song change to its announcement, {runs} rounds"
                  + (", 1000x1000 JPEG inside every song" if covers else "") + ":")
            rows = [("velorin-mpd playing", bridge_ms), ("floor: mpc current --wait", mpc_ms)]
            if covers:
                rows.append(("then mpc readpicture", picture_ms))
            for name, samples in rows:
                median, low, high = spread(samples)
                print(f"  {name:28} median {median:6.2f} ms  (min {low:.2f}, max {high:.2f})")
            print(f"  ratio of medians {spread(bridge_ms)[0] / spread(mpc_ms)[0]:.2f}")

            saver.send("notify_playing_timecode[on]")
            idler = subprocess.Popen(["mpc", "idleloop"], env=server.env,
                                     stdout=subprocess.DEVNULL)
            processes.append(idler)
            time.sleep(2)
            before = {p.pid: cpu_seconds(p.pid) for p in (bridge, idler)}
            began = time.monotonic()
            while time.monotonic() - began < rest:
                try:
                    saver.socket.recv(65536)
                except socket.timeout:
                    pass
            minutes = (time.monotonic() - began) / 60
            print(f"at rest over {rest:.0f} s, playing, velorin-mpd sending a time a second:")
            for name, process in (("velorin-mpd", bridge), ("floor: mpc idleloop", idler)):
                cpu = (cpu_seconds(process.pid) - before[process.pid]) / minutes
                rss, pss = memory_kib(process.pid)
                print(f"  {name:22} CPU {cpu * 1000:7.1f} ms per minute  RSS {rss / 1024:5.1f} MiB"
                      f"  PSS {pss / 1024:5.1f} MiB")
        finally:
            for process in reversed(processes):
                process.terminate()
                process.wait(timeout=10)
            server.close()


if __name__ == "__main__":
    main()
