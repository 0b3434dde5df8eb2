#!/usr/bin/env python3
"""Takes pictures of the launcher screen: the built program runs on an X server of its own (Xvfb) of each
size, its window filling the screen from the top left corner (its saved place), and its own screenshot
command (the Print key, sent through the XTEST extension) saves what it drew. Two pictures per size land
in the build folder:
  launcher_<width>x<height>.png       a first start on a fresh home (the shipped ruleset is installed);
  launcher_used_<width>x<height>.png  a home with campaigns, a user name and joined hosts, after a click
                                      on Join has failed (the error line: the first host is this computer,
                                      on a game port where nothing listens, so nothing leaves the machine).

Usage: launcher_screenshots.py BUILD_DIR [--check] [--keep HOME_PARENT] [SIZE...]
  SIZE      WIDTHxHEIGHT (default: 1024x768 1920x1080)
  --check   also checks each run: the picture's size, the palette's parchment and ink in it, the shipped
            ruleset installed, no Warning or Error in the log, and the failed join on the screen's error
            line; the exit status is 1 when a check fails.
  --keep D  makes each run's home below D and leaves it there (settings, data directory, console.log).
Needs Xvfb, libX11 and libXtst.
"""

import ctypes
import fcntl
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

XK_PRINT = 0xFF61
START_LINE = "Runtime Notice: Quillmoor starting"
# The program's test trace (QM_TEST_TRACE) says this once it takes input.
READY_LINE = "ready for input"
JOIN_FAILED_LINE = "Launcher: Could not connect to 127.0.0.1:"
PNG_END = b"IEND\xaeB`\x82"


class XInput:
    """Synthesised input on one X display, through the XTEST extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XFlush", "XCloseDisplay"):
            getattr(self.x11, name).argtypes = [ctypes.c_void_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def click(self, x, y):
        # Paced as a hand moves and presses, not a wait for the program.
        self.move(x, y)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.06)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)

    def key(self, keysym):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def start_xvfb(width, height):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             "%dx%dx24" % (width, height), "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode()


def wait_for(predicate, seconds):
    """Looks at a state the program reports until it holds; False when the seconds ran out first."""
    # QM_TEST_DEADLINE_SCALE: deadlines as many times as long on a busy machine (scripts/test --under-load).
    scale = min(max(int(os.environ.get("QM_TEST_DEADLINE_SCALE", "1") or "1"), 1), 20)
    deadline = time.monotonic() + seconds * scale
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


HELD_PORT_LOCKS = []


def unused_loopback_port():
    """A loopback port where nothing listens, held (as the C++ tests hold theirs) through the lock of its
    file below /tmp/quillmoor-test-ports until this process ends, so that no test's host takes it."""
    folder = "/tmp/quillmoor-test-ports"
    os.makedirs(folder, exist_ok=True)
    for _ in range(64):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        lock = open(os.path.join(folder, str(port)), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        HELD_PORT_LOCKS.append(lock)
        return port
    raise RuntimeError("no free loopback port")


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


CAMPAIGN_XML = """<?xml version="1.0" encoding="iso-8859-1"?>
<root version="3.3">
\t<ruleset>%s</ruleset>
</root>
"""

# A fresh home holds nothing but the window's place: the whole screen, from its top left corner.
FRESH_SETTINGS_XML = """<?xml version="1.0" encoding="iso-8859-1"?>
<settings>
\t<value name="WindowPos" type="string">0,0,%d,%d</value>
</settings>
"""

SETTINGS_XML = """<?xml version="1.0" encoding="iso-8859-1"?>
<settings>
\t<value name="WindowPos" type="string">0,0,%d,%d</value>
\t<value name="LastUsername" type="string">Mira</value>
\t<value name="LastSession" type="string">The Salt Road</value>
\t<key name="History">
\t\t<value name="0" type="string">127.0.0.1:Mira</value>
\t\t<value name="1" type="string">192.168.1.20:Mira the Bold</value>
\t</key>
</settings>
"""


def seed_fresh_home(home, width, height):
    os.makedirs(os.path.join(home, "config", "quillmoor"))
    with open(os.path.join(home, "config", "quillmoor", "settings.xml"), "w") as f:
        f.write(FRESH_SETTINGS_XML % (width, height))


def seed_used_home(home, width, height):
    """Campaigns of the shipped ruleset (and one of another), the user's name and two joined hosts."""
    data_dir = os.path.join(home, "data", "quillmoor")
    for name, ruleset in (("The Salt Road", "Wayfarer"), ("Winter at Harrowmere", "Wayfarer"),
                          ("Ashes of the Crown", "Wayfarer"), ("Star Freighter", "Other")):
        folder = os.path.join(data_dir, "campaigns", name)
        os.makedirs(folder)
        with open(os.path.join(folder, "campaign.xml"), "w") as f:
            f.write(CAMPAIGN_XML % ruleset)
    os.makedirs(os.path.join(home, "config", "quillmoor"))
    with open(os.path.join(home, "config", "quillmoor", "settings.xml"), "w") as f:
        f.write(SETTINGS_XML % (width, height))


def click_join(xinput, width, height, log_path):
    """Join spans the right column (from three quarters of the width less 72 to 32 from the right edge)
    and sits 28 above the bottom, 44 high. Waits until the launcher reports the failed join."""
    xinput.click(((width * 3 // 4 - 72) + (width - 32)) // 2, height - 28 - 22)
    wait_for(lambda: JOIN_FAILED_LINE in read_text(log_path), 60)


def screenshot(build_dir, width, height, home, action=None, extra_env=None):
    """Runs the program on the home (with the variables extra_env adds) and returns (picture path or None,
    data directory, log text)."""
    data_dir = os.path.join(home, "data", "quillmoor")
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("QM_") or name.startswith("SDL_"):
            del env[name]
    xvfb, display = start_xvfb(width, height)
    trace_path = os.path.join(home, "test-trace.txt")
    # The program asks no router for its port, and says in its test trace when it takes input.
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1",
               QM_NO_ROUTER="1", QM_TEST_TRACE=trace_path)
    env.update(extra_env or {})
    log_path = os.path.join(data_dir, "console.log")
    program = None
    try:
        program = subprocess.Popen([os.path.join(build_dir, "quillmoor"), "-p%d" % unused_loopback_port()],
                                   cwd=build_dir, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        # The launcher has drawn its first frame and takes input.
        if not wait_for(lambda: READY_LINE in read_text(trace_path).splitlines() or program.poll() is not None,
                        120):
            return None, data_dir, read_text(log_path)
        shot = os.path.join(data_dir, "screenshot0001.png")
        xinput = XInput(display)
        try:
            if action:
                action(xinput, width, height, log_path)
            xinput.move(width // 2, 4)
            xinput.key(XK_PRINT)
            # The file is claimed before it is written: it is done once its last chunk is there.
            wait_for(lambda: read_bytes(shot).endswith(PNG_END), 60)
        finally:
            xinput.close()
        return (shot if read_bytes(shot).endswith(PNG_END) else None), data_dir, read_text(log_path)
    finally:
        if program is not None and program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(30)
            except subprocess.TimeoutExpired:
                program.kill()
        xvfb.terminate()
        xvfb.wait()


def save_picture(name, picture, log, target):
    """Copies the picture of the run NAME to target; False (with the run's log shown) when none was taken."""
    if picture is None:
        print("%s: no picture was taken; console.log:\n%s" % (name, log))
        return False
    shutil.copyfile(picture, target)
    print("wrote " + target)
    return True


def read_png_rgb(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    if depth != 8 or colour not in (2, 6):
        raise ValueError("unexpected PNG format")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, offset = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[offset], bytearray(raw[offset + 1:offset + 1 + stride])
        offset += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line) if channels == 3 else bytes(b for j, b in enumerate(line) if j % 4 != 3))
        previous = line
    return width, height, rows


def check(picture, width, height, data_dir, log, expected_line):
    problems = []
    if expected_line and expected_line not in log:
        problems.append("the log lacks " + repr(expected_line))
    w, h, rows = read_png_rgb(picture)
    if (w, h) != (width, height):
        problems.append("picture is %dx%d" % (w, h))
    parchment = ink = 0
    total = 0
    for y in range(0, h, 4):
        row = rows[y]
        for x in range(0, w * 3, 12):
            r, g, b = row[x], row[x + 1], row[x + 2]
            total += 1
            if r > 215 and g > 200 and 160 < b < 225 and r > b:
                parchment += 1
            elif r < 90 and g < 90 and b < 90:
                ink += 1
    if parchment < total // 4:
        problems.append("too little parchment (%d of %d samples)" % (parchment, total))
    if ink < total // 500:
        problems.append("too little dark ink (%d of %d samples)" % (ink, total))
    if not os.path.isfile(os.path.join(data_dir, "rulesets", "Wayfarer.pak")):
        problems.append("the shipped ruleset was not installed")
    for line in log.splitlines():
        if re.search(r"\] \w+ (Warning|Error): ", line):
            problems.append("log: " + line)
    return problems


def main(argv):
    args = argv[1:]
    if not args or args[0].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    build_dir = os.path.abspath(args.pop(0))
    checking, keep, sizes = False, None, []
    while args:
        arg = args.pop(0)
        if arg == "--check":
            checking = True
        elif arg == "--keep" and args:
            keep = os.path.abspath(args.pop(0))
        elif re.fullmatch(r"\d+x\d+", arg):
            sizes.append(tuple(int(n) for n in arg.split("x")))
        else:
            sys.stderr.write(__doc__)
            return 2
    sizes = sizes or [(1024, 768), (1920, 1080)]
    status = 0
    for width, height in sizes:
        for used in (False, True):
            name = "launcher_%s%dx%d" % ("used_" if used else "", width, height)
            if keep:
                home = os.path.join(keep, name)
                shutil.rmtree(home, ignore_errors=True)
                os.makedirs(home)
            else:
                home = tempfile.mkdtemp(prefix="qm-" + name + "-")
            try:
                (seed_used_home if used else seed_fresh_home)(home, width, height)
                picture, data_dir, log = screenshot(build_dir, width, height, home,
                                                    click_join if used else None)
                target = os.path.join(build_dir, name + ".png")
                if not save_picture(name, picture, log, target):
                    status = 1
                    continue
                if checking:
                    problems = check(target, width, height, data_dir, log,
                                     JOIN_FAILED_LINE if used else None)
                    for problem in problems:
                        print("%s: %s" % (name, problem))
                    if problems:
                        status = 1
            finally:
                if not keep:
                    shutil.rmtree(home, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
