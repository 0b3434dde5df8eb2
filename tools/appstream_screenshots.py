#!/usr/bin/env python3
"""Takes the two screenshots the AppStream metadata names, with the built program at 1024 x 768 on an X
server of its own (see launcher_screenshots.py, whose runs it shares):
  launcher.png  the launcher with the shipped ruleset's campaigns, a user name and joined hosts;
  table.png     the shipped ruleset Wayfarer played alone, with a new character's sheet open.
They land in BUILD_DIR/appstream-screenshots/, to be published where the metadata's image URLs point.

Usage: appstream_screenshots.py BUILD_DIR [SOURCE_DIR]
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_screenshots as shots  # noqa: E402

WIDTH, HEIGHT = 1024, 768
# The sidebar's "new character" button of Wayfarer's desktop at 1024 x 768.
NEW_CHARACTER = (980, 96)


def open_a_sheet(xinput, width, height, log_path):
    """Waits until Wayfarer's desktop takes input (after the launcher and the session loaded), opens a new
    character's sheet and gives the dice and the sheet a moment to settle."""
    trace = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(log_path))), "test-trace.txt")
    def in_session():
        lines = shots.read_text(trace).splitlines()
        return lines.count("loading") >= 2 and lines[-1] == shots.READY_LINE

    shots.wait_for(in_session, 120)
    time.sleep(2)
    xinput.click(*NEW_CHARACTER)
    shots.wait_for(lambda: "window opened charsheet" in shots.read_text(trace), 30)
    time.sleep(2)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    build_dir = os.path.abspath(argv[1])
    source_dir = os.path.abspath(argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(__file__), ".."))
    target_dir = os.path.join(build_dir, "appstream-screenshots")
    os.makedirs(target_dir, exist_ok=True)
    runs = (("launcher", shots.seed_used_home, None, None),
            ("table", shots.seed_fresh_home, open_a_sheet,
             {"QM_TEST_LAUNCHER": os.path.join(source_dir, "data", "test", "launcher_plays_wayfarer")}))
    status = 0
    for name, seed, action, env in runs:
        home = tempfile.mkdtemp(prefix="qm-appstream-" + name + "-")
        try:
            seed(home, WIDTH, HEIGHT)
            picture, _, log = shots.screenshot(build_dir, WIDTH, HEIGHT, home, action, env)
            if not shots.save_picture(name, picture, log, os.path.join(target_dir, name + ".png")):
                status = 1
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
