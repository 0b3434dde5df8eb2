#!/usr/bin/env python3
"""The AppStream metadata the build writes, as software centres and lintian read it.

The file is named after its component id (software centres and appstreamcli validate-tree look it up by that
name), names this release, and appstreamcli validate reports no error and no warning but url-homepage-missing:
the project has no public web page, so the metadata names no homepage URL.

Usage: appstream_test.py APPSTREAMCLI METAINFO_FILE VERSION"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

APPSTREAMCLI, METAINFO, VERSION = sys.argv[1], sys.argv[2], sys.argv[3]
ALLOWED_WARNINGS = {"url-homepage-missing"}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


component = ElementTree.parse(METAINFO).getroot()
cid = component.findtext("id")
check(cid is not None, "the metadata has a component id")
check(os.path.basename(METAINFO) == f"{cid}.metainfo.xml",
      f"the file name {os.path.basename(METAINFO)} is the component id {cid} with .metainfo.xml")
releases = [r.get("version") for r in component.iter("release")]
check(VERSION in releases, f"release {VERSION} is listed (found {releases})")

run = subprocess.run([APPSTREAMCLI, "validate", "--no-net", METAINFO], capture_output=True, text=True)
print(run.stdout + run.stderr)
reported = [line.strip() for line in (run.stdout + run.stderr).splitlines() if re.match(r"\s*[EW]: ", line)]
problems = [line for line in reported if line.split()[-1] not in ALLOWED_WARNINGS]
check(not problems, "appstreamcli validate reports no other error or warning: " + "; ".join(problems))
check(run.returncode == 0 or reported, f"appstreamcli validate failed (exit {run.returncode}) without a reason")

sys.exit(1 if failures else 0)
