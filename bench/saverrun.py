"""Shared by the benchmarks: `velorin /S` on an X server of the caller's, with a runtime, device and
settings folder of its own, and the player's device ("cdj") bound here, so that the benchmark
speaks to the saver as a player would."""
import os
import socket
import subprocess
import tempfile
import threading
import time

READY_TIMEOUT = 20.0
# How often a run answers the watchdog: a saver whose player stays silent through a watchdog
# period (10 s) draws its fields dimmed, as a player gone, which would change the very pixels
# the benchmarks wait for.
ECHO_INTERVAL = 4.0


def wait_for(condition, what, timeout=READY_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.005)


def xdotool(env, *arguments):
    result = subprocess.run(["xdotool", *arguments], env=env, capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


def playing(picture="", title="Harbour Lights", size=0, letter="x"):
    """A "playing" message; with size, the title is letter repeated so that the message has size
    bytes."""
    def message(text):
        return f'playing["Sea & Sky","Ana Lind","{text}","4:05","{picture}","","1"]'
    if size:
        title = letter * (size - len(message("").encode()))
    return message(title)


class SaverRun:
    """One saver process. Use as a context manager; the saver is killed on exit if still there."""

    def __init__(self, bin_dir, display, focus=False, env=None):
        self.bin_dir = bin_dir
        self.display = display
        self.focus = focus
        self.extra_env = env or {}

    def __enter__(self):
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        home = self.home.name
        for sub in ("runtime", "devices", "config"):
            os.mkdir(os.path.join(home, sub), 0o700)
        self.devices = os.path.join(home, "devices")
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"),
                        VELORIN_DEVICE_DIR=self.devices, **self.extra_env)
        self.player = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.player.bind(os.path.join(self.devices, "cdj"))
        self.player.settimeout(READY_TIMEOUT)
        self.sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.process = subprocess.Popen([os.path.join(self.bin_dir, "velorin"), "/S"],
                                        env=self.env, stderr=subprocess.DEVNULL)
        while self.player.recv(65536) != b"echo[cdjon]":
            pass
        window = ""

        def shown():
            nonlocal window
            window = xdotool(self.env, "search", "--onlyvisible", "--name", "^Velorin$")
            return window != ""

        wait_for(shown, "the window")
        if self.focus:
            wait_for(lambda: xdotool(self.env, "getwindowfocus") == window.splitlines()[0],
                     "the keyboard focus")
        # Answers unasked, from a socket of its own, so that receive() still sees every request.
        self.stop_echo = threading.Event()
        self.echo = threading.Thread(target=self.answer_watchdog, daemon=True)
        self.echo.start()
        return self

    def answer_watchdog(self):
        answer = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        while not self.stop_echo.wait(ECHO_INTERVAL):
            try:
                answer.sendto(b"echo[cdjon]", socket.MSG_DONTWAIT,
                              os.path.join(self.devices, "cdjr"))
            except OSError:
                pass
        answer.close()

    def send(self, message, block=True):
        """Sends one message to the saver's device; False when its queue is full (block=False)."""
        data = message.encode() if isinstance(message, str) else message
        flags = 0 if block else socket.MSG_DONTWAIT
        try:
            self.sender.sendto(data, flags, os.path.join(self.devices, "cdjr"))
            return True
        except BlockingIOError:
            return False

    def receive(self, timeout=READY_TIMEOUT):
        """The next message the saver sends to the player."""
        self.player.settimeout(timeout)
        return self.player.recv(65536).decode()

    def drain(self):
        self.player.setblocking(False)
        try:
            while True:
                self.player.recv(65536)
        except BlockingIOError:
            pass
        self.player.setblocking(True)

    def __exit__(self, *exception):
        if hasattr(self, "echo"):
            self.stop_echo.set()
            self.echo.join()
        # As a session ends it: the saver unloads, its helpers go with it.
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.player.close()
        self.sender.close()
        self.home.cleanup()


class CoverFloorRun:
    """bench-cover-floor, the fair floor of a cover's way to the screen, showing its pictures in
    box (x, y, width, height) on display, with a device folder of its own. A context manager, as
    SaverRun; send() as SaverRun's."""

    def __init__(self, bin_dir, display, box):
        self.command = [os.path.join(bin_dir, "bench-cover-floor"), *map(str, box)]
        self.display = display

    def __enter__(self):
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.devices = os.path.join(self.home.name, "devices")
        os.mkdir(self.devices, 0o700)
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                   VELORIN_DEVICE_DIR=self.devices)
        self.sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.process = subprocess.Popen(self.command, env=env, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(os.path.join(self.devices, "cdjr")), "the floor's device")
        wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "^Cover floor$"),
                 "the floor's window")
        return self

    def send(self, message):
        self.sender.sendto(message.encode(), os.path.join(self.devices, "cdjr"))

    def __exit__(self, *exception):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.sender.close()
        self.home.cleanup()
