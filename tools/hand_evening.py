#!/usr/bin/env python3
"""An evening at a constant table played by hand, for a look at the players' memory: the built program as
the host (drawing off screen) and as two players, Ann and Bob, each on an X server of its own at 1024 x 768,
on the test ruleset SessionLoad. The host sets out the map (2,000 tokens, a mask revealed in part) and 5,000
records once both players are in, and loads the module Lore for the first time 50 cues later; then it
moves a token, hides and reveals a strip of the mask, changes a record and a module record and says a line
at every cue, and saves every 600 cues. Ann works the mouse and keyboard as a person does (xdotool): strokes
with the paint tool in the map's window, quick pointers (both buttons), token drags, dice thrown from the
desktop and lines typed in the chat; Bob only watches. Both say a line at every cue.

Every program's resident and anonymous memory (MB) is written every half minute to OUT/trace.txt ("seconds
host Ann Bob", each as resident/anonymous); the programs' homes and logs stay in OUT.

Needs Xvfb, xdotool and ImageMagick (import, convert: the die is found on Ann's screen by its colour).

Usage: hand_evening.py BUILD_DIR [SOURCE_DIR] [--minutes N] [--out DIR (BUILD_DIR/hand-evening)]
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

PLAYERS = ("Ann", "Bob")
# The map's window on Ann's screen (the ruleset places it at 100,100 with QM_SCENARIO_TOOL) and its image.
MAP = (100, 100, 256, 256)
# The chat panel's entry line, right of the map's window.
CHAT_ENTRY = (380, 282)
# The die's colour on the desktop, and the screen parts to leave out when looking for it (the map's window
# with its red tokens; the modifier box in the bottom right corner).
DIE_COLOUR = "srgb(133,21,63)"
NOT_THE_DIE = ("rectangle 0,0 370,370", "rectangle 940,680 1023,767")


def free_display():
    for number in range(90, 200):
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return number
    sys.exit("no free X display")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def lore_module(data):
    head = '<?xml version="1.0" encoding="iso-8859-1"?>\n<root version="3.3">\n'
    write(os.path.join(data, "modules/lore/definition.xml"),
          head + "\t<name>Lore</name>\n\t<ruleset>SessionLoad</ruleset>\n</root>\n")
    records = "".join('\t\t<id-%d>\n\t\t\t<name type="string">Lore %d</name>\n\t\t</id-%d>\n' % (i, i, i)
                      for i in range(1, 401))
    write(os.path.join(data, "modules/lore/client.xml"), head + "\t<lore>\n" + records + "\t</lore>\n</root>\n")


def start(build, source, out, name, port, display, tool):
    home = os.path.join(out, name)
    data = os.path.join(home, "data/quillmoor")
    tests = os.path.join(source, "data/test")
    shutil.copytree(os.path.join(tests, "ruleset_session_load"), os.path.join(data, "rulesets/SessionLoad"))
    shutil.copytree(os.path.join(tests, "ruleset_reload_base"), os.path.join(data, "rulesets/ReloadBase"))
    host = name == "host"
    if host:
        os.makedirs(os.path.join(data, "tokens/shared"))
        subprocess.run(["convert", "-size", "8x8", "xc:#a33", "PNG32:" + os.path.join(data, "tokens/shared/orc.png")],
                       check=True)
        lore_module(data)
    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_CONFIG_HOME": home + "/config",
           "XDG_DATA_HOME": home + "/data", "XDG_CACHE_HOME": home + "/cache", "LIBGL_ALWAYS_SOFTWARE": "1",
           "QM_NO_ROUTER": "1", "SDL_AUDIODRIVER": "dummy",
           "SDL_VIDEODRIVER": "x11" if display else "offscreen", "DISPLAY": display or "",
           "QM_TEST_LAUNCHER": os.path.join(tests, "launcher_hosts_and_joins"),
           "QM_SCENARIO_RULESET": "SessionLoad", "QM_SCENARIO_ROLE": "host" if host else "client",
           "QM_SCENARIO_USER": "" if host else name, "QM_SCENARIO_PASSWORD": "pw",
           "QM_SCENARIO_PICTURE": os.path.join(out, "map.png"), "QM_SCENARIO_PLAYERS": ",".join(PLAYERS),
           "QM_SCENARIO_TOKENS": "2000", "QM_SCENARIO_RECORDS": "5000", "QM_SCENARIO_SAVE_EVERY": "600",
           "QM_SCENARIO_BUILD_LATE": "1", "QM_SCENARIO_MODULE": "Lore", "QM_SCENARIO_ACTS": "c",
           "QM_SCENARIO_EXTRA": "kl"}
    if tool:
        env["QM_SCENARIO_TOOL"] = tool
    with open(os.path.join(out, name + ".out"), "w") as log:
        process = subprocess.Popen([os.path.join(build, "quillmoor"), "-p%d" % port], env=env, stdout=log,
                                   stderr=subprocess.STDOUT)
    return process, os.path.join(data, "console.log")


def wait_for_line(log, line, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if os.path.exists(log) and line in open(log, errors="replace").read():
            return True
        time.sleep(0.5)
    return False


def memory(pid):
    """Resident and anonymous memory in MB."""
    values = {}
    try:
        for line in open("/proc/%d/smaps_rollup" % pid):
            parts = line.split()
            if parts[0] in ("Rss:", "Anonymous:"):
                values[parts[0]] = int(parts[1]) / 1024
    except OSError:
        return "gone"
    return "%.1f/%.1f" % (values.get("Rss:", 0), values.get("Anonymous:", 0))


class Hand:
    """Ann's mouse and keyboard on her X server."""

    def __init__(self, display, out):
        self.env = dict(os.environ, DISPLAY=display)
        self.shot = os.path.join(out, "screen.png")
        self.moves = 0

    def do(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=False)

    def drag(self, points, buttons=(1,), pause=0.03):
        self.do("mousemove", *points[0])
        for button in buttons:
            self.do("mousedown", button)
        for point in points[1:]:
            self.do("mousemove", *point)
            time.sleep(pause)
        for button in reversed(buttons):
            self.do("mouseup", button)

    def die(self):
        subprocess.run(["import", "-window", "root", self.shot], env=self.env, check=False)
        found = subprocess.run(["convert", self.shot, "-fill", "black"] +
                               [a for part in NOT_THE_DIE for a in ("-draw", part)] +
                               ["-fill", "white", "-fuzz", "15%", "-opaque", DIE_COLOUR, "-fill", "black",
                                "+opaque", "white", "-trim", "-format", "%w %h %X %Y", "info:-"],
                               capture_output=True, text=True).stdout.split()
        if len(found) != 4:
            return None
        w, h, x, y = (int(v) for v in found)
        # Nothing of the die's colour trims to a pixel at -1,-1; more than a die's size is something else.
        if x < 0 or y < 0 or w > 120 or h > 120:
            return None
        return x + w // 2, y + h // 2

    def act(self):
        self.moves += 1
        x0, y0, w, h = MAP
        x, y = x0 + 70 + random.randrange(w - 110), y0 + 70 + random.randrange(h - 110)
        self.drag([(x + k * 5, y + (k % 3) * 4) for k in range(7)])
        if self.moves % 3 == 0:
            self.drag([(x + k * 10, y + k * 6) for k in range(5)], buttons=(1, 3))
        if self.moves % 4 == 0:
            tx, ty = x0 + 5 + random.randrange(55), y0 + 5 + random.randrange(55)
            self.drag([(tx + k * 3, ty + k * 2) for k in range(4)], pause=0.05)
        if self.moves % 8 == 0 and (centre := self.die()):
            target = (450 + random.randrange(400), 420 + random.randrange(250))
            self.drag([(centre[0] + (target[0] - centre[0]) * k // 10,
                        centre[1] + (target[1] - centre[1]) * k // 10) for k in range(11)], pause=0.02)
        if self.moves % 5 == 0:
            self.do("mousemove", *CHAT_ENTRY)
            self.do("click", 1)
            self.do("type", "--delay", 15, "Ann types line %d" % self.moves)
            self.do("key", "Return")


def cue_and_sample(programs, trace_path, end):
    """A cue to every program each half second; every program's memory each half minute."""
    with open(trace_path, "w") as trace:
        trace.write("seconds host Ann Bob (resident/anonymous MB)\n")
        start_time = time.time()
        next_sample = start_time
        cue = 0
        while time.time() < end:
            for program in programs:
                program.send_signal(signal.SIGUSR1)
            if time.time() >= next_sample:
                trace.write("%d %s\n" % (time.time() - start_time, " ".join(memory(p.pid) for p in programs)))
                trace.flush()
                next_sample += 30
            cue += 1
            time.sleep(max(0.0, start_time + cue * 0.5 - time.time()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("source", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--minutes", type=float, default=25)
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    out = os.path.abspath(args.out or os.path.join(args.build, "hand-evening"))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run(["convert", "-size", "512x512", "plasma:fractal", "-depth", "8",
                    "PNG24:" + os.path.join(out, "map.png")], check=True)
    port = 20000 + os.getpid() % 20000
    servers, programs = [], []
    try:
        displays, logs = {}, {}
        for name in PLAYERS:
            number = free_display()
            servers.append(subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24",
                                             "-nolisten", "tcp"], stderr=subprocess.DEVNULL))
            displays[name] = ":%d" % number
            while not os.path.exists("/tmp/.X11-unix/X%d" % number):
                if servers[-1].poll() is not None:
                    sys.exit("Xvfb :%d did not start" % number)
                time.sleep(0.1)
        host, log = start(args.build, args.source, out, "host", port, None, None)
        programs.append(host)
        if not wait_for_line(log, "in the session as the host", 300):
            sys.exit("the host did not start; see " + out)
        for name in PLAYERS:
            player, log = start(args.build, args.source, out, name, port, displays[name],
                                "paint" if name == "Ann" else None)
            programs.append(player)
            logs[name] = log
            if not wait_for_line(log, "in the session as " + name, 300):
                sys.exit(name + " did not join; see " + out)
        hand = Hand(displays["Ann"], out)
        end = time.time() + args.minutes * 60
        cues = threading.Thread(target=cue_and_sample, args=(programs, os.path.join(out, "trace.txt"), end))
        cues.start()
        # Ann's hand waits for her map's window (the first cues that find the table open it).
        if not wait_for_line(logs["Ann"], "Ann holds the paint tool", 300):
            sys.exit("Ann's map window did not open; see " + out)
        while time.time() < end:
            hand.act()
            time.sleep(0.4)
        cues.join()
        print(open(os.path.join(out, "trace.txt")).read())
    finally:
        for process in programs + servers:
            process.terminate()
        for process in programs + servers:
            process.wait()


if __name__ == "__main__":
    main()
