#!/usr/bin/env python3
"""The package's autopkgtest (debian/tests/play-alone-host-and-join) leaves no program running, whatever way
it ends: here it fails at the player's step (the player ends early), or it is itself ended while it waits
for the player. When it fails it shows the programs' logs after it has ended them. The program it drives is a stand-in that reports itself ready as the real one does and then
waits to be ended.

Usage: autopkgtest_test.py SOURCE_DIR"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SOURCE = sys.argv[1]
TEST = os.path.join(SOURCE, "debian", "tests", "play-alone-host-and-join")

# Writes its pid beside its home; the player ends at once (or, with PLAYER=hang, never gets ready); every
# other start reaches its session and waits.
STAND_IN = """#!/usr/bin/env python3
import os, signal, sys, time
home = os.environ["HOME"]
with open(home + ".started", "w") as f:
    f.write(str(os.getpid()))
if os.environ.get("QM_SCENARIO_ROLE") == "player":
    if os.environ["PLAYER"] == "fail":
        sys.exit("no host answered")
    time.sleep(600)
log = os.path.join(os.environ["XDG_DATA_HOME"], "quillmoor", "console.log")
os.makedirs(os.path.dirname(log))
with open(log, "w") as f:
    f.write("Shipped ruleset installed (Wayfarer)\\n")
with open(os.environ["QM_TEST_TRACE"], "w") as f:
    f.write("loading\\nloading\\nready for input\\n")


def end(*_):
    with open(log, "a") as f:
        f.write("Quillmoor exiting\\n")
    sys.exit(0)


signal.signal(signal.SIGTERM, end)
time.sleep(600)
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def running(pid):
    """True while the process runs (an ended one waiting to be collected counts as ended)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            return not any(line.startswith("State:") and "Z" in line for line in f)
    except FileNotFoundError:
        return False


for player, end_test in (("fail", False), ("hang", True)):
    with tempfile.TemporaryDirectory() as work:
        program = os.path.join(work, "program")
        with open(program, "w") as f:
            f.write(STAND_IN)
        os.chmod(program, 0o755)
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, QM_PROGRAM=program, AUTOPKGTEST_TMP=tmp, DISPLAY=":4711", PLAYER=player)
        test = subprocess.Popen(["sh", TEST], cwd=SOURCE, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if end_test:
            # Ended while it waits for the player to get ready.
            for _ in range(600):
                if os.path.exists(os.path.join(tmp, "player.started")):
                    break
                time.sleep(0.1)
            time.sleep(0.5)
            test.send_signal(signal.SIGTERM)
        output, _ = test.communicate(timeout=120)
        check(test.returncode != 0, "%s: the test fails (status %d)\n%s" % (player, test.returncode, output))
        if not end_test:
            # The logs are shown once the programs have ended: the host's ends with its exit.
            host_log = output.partition(os.path.join(tmp, "host", "data", "quillmoor", "console.log"))[2]
            check("Quillmoor exiting" in host_log.split("== ")[0],
                  "%s: the host's log is shown after the host ended\n%s" % (player, output))
        pids = []
        for name in ("alone", "host", "player"):
            started = os.path.join(tmp, name + ".started")
            if os.path.exists(started):
                with open(started) as f:
                    pids.append((name, int(f.read())))
        check([name for name, _ in pids] == ["alone", "host", "player"],
              "%s: every program was started: %s\n%s" % (player, pids, output))
        # Ended within a moment of the test's end.
        for _ in range(50):
            if not any(running(pid) for _, pid in pids):
                break
            time.sleep(0.1)
        for name, pid in pids:
            if running(pid):
                check(False, "%s: the %s program (%d) still runs after the test ended" % (player, name, pid))
                os.kill(pid, signal.SIGKILL)

if failures:
    sys.exit(1)
print("The autopkgtest ends every program it started, whether it fails or is ended")
