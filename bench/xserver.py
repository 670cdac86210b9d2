"""Shared by the benchmarks: a private X server, pixels read off it, readings from /proc, and the
summary every benchmark prints."""
import ctypes
import os
import select
import statistics
import subprocess
import time


def start_xvfb(screen="1920x1080x24", extra=()):
    """Starts Xvfb on a display it picks itself; returns the process and the DISPLAY value."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp",
         "-noreset", *extra],
        pass_fds=[write_fd], stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = pipe.readline().strip()
    return xvfb, ":" + display


def peak_rss_mib(pid):
    """The peak resident set size (VmHWM) of a running process, in MiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Screen:
    """Reads pixels off the X server, as they are on screen: what a client has flushed, not what
    it has only asked to paint."""

    class _XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                    ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                    ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(Screen._XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.POINTER(Screen._XImage), ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(Screen._XImage)]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x11.XDefaultRootWindow(self.display)
        self.damage = None

    def pixels(self, x, y, width, height):
        """The 0xRRGGBB values of a rectangle, row by row."""
        image = self.x11.XGetImage(self.display, self.root, x, y, width, height, 0xFFFFFFFF, 2)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            return [self.x11.XGetPixel(image, i, j) & 0xFFFFFF
                    for j in range(height) for i in range(width)]
        finally:
            self.x11.XDestroyImage(image)

    def wait_for_pixel(self, x, y, value, timeout):
        """Returns once the pixel at x, y is value (0xRRGGBB). In between it sleeps until the X
        server reports a change on screen (the DAMAGE extension), so that waiting neither takes
        the CPU from what is measured nor lags behind it."""
        self.wait_until(x, y, lambda pixel: pixel == value, timeout)

    def wait_until(self, x, y, condition, timeout):
        """Returns the pixel at x, y (0xRRGGBB) once condition holds for it, looking whenever the
        X server reports a change on screen, as wait_for_pixel does."""
        if self.damage is None:
            self._watch()
        deadline = time.monotonic() + timeout
        event = ctypes.create_string_buffer(256)  # an XEvent is 192 bytes
        while not condition(pixel := self.pixels(x, y, 1, 1)[0]):
            while not self.x11.XPending(self.display):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                    raise RuntimeError(f"timed out waiting for the screen ({pixel:06x} at {x},{y})")
            while self.x11.XPending(self.display):
                self.x11.XNextEvent(self.display, event)
        return pixel

    def _watch(self):
        damage = ctypes.CDLL("libXdamage.so.1")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
        if not damage.XDamageQueryExtension(self.display, ctypes.byref(event_base),
                                            ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        damage.XDamageCreate.restype = ctypes.c_ulong
        damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        raw_rectangles = 0  # an event for every change, nothing to acknowledge
        self.damage = damage.XDamageCreate(self.display, self.root, raw_rectangles)
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.fd = self.x11.XConnectionNumber(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def summary(samples, unit="ms"):
    """Median, interquartile range and extremes of samples, as one line."""
    ordered = sorted(samples)
    quartiles = (statistics.quantiles(ordered, n=4, method="inclusive") if len(ordered) > 1
                 else ordered * 3)
    return (f"median {statistics.median(ordered):8.2f} {unit}  IQR {quartiles[0]:.2f}-"
            f"{quartiles[2]:.2f}  min-max {ordered[0]:.2f}-{ordered[-1]:.2f}  n={len(ordered)}")


def ratio(samples, floor):
    return statistics.median(samples) / statistics.median(floor)
