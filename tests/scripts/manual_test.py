#!/usr/bin/env python3
"""The manual page, --help and --version of the built program.

--help prints data/install/quillmoor.txt and --version the version of CMakeLists.txt, both exiting 0; the
manual page the build made from that text carries the same words in the same order; and the page maker
escapes what roff would take as its own (leading dots, backslashes) and refuses a text it cannot read.

Usage: manual_test.py SOURCE_DIR BINARY_DIR"""
import gzip
import os
import re
import subprocess
import sys
import tempfile

SOURCE, BINARY = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_manpage  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def roff_words(page):
    """The words a reader sees: macros without their names, escapes undone, the title line left out."""
    words = []
    for line in page.splitlines():
        if line.startswith(".TH") or line in (".TP", ".br"):
            continue
        line = re.sub(r"^\.(SH|B) ", "", line)
        line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")
        words.extend(line.split())
    return words


with open(os.path.join(SOURCE, "data", "install", "quillmoor.txt"), encoding="utf-8") as f:
    text = f.read()
with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
    version = re.search(r"project\(Quillmoor VERSION ([0-9.]+)", f.read()).group(1)
program = os.path.join(BINARY, "quillmoor")

for argument, expected in (("--help", text), ("--version", "Quillmoor %s\n" % version)):
    # No display: the program must answer without opening anything.
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    result = subprocess.run([program, argument], capture_output=True, text=True, timeout=60, env=env)
    check(result.returncode == 0, "%s exits 0 (got %d)" % (argument, result.returncode))
    check(result.stdout == expected, "%s prints %r, got %r" % (argument, expected[:60], result.stdout[:200]))
    check(result.stderr == "", "%s writes nothing to stderr: %r" % (argument, result.stderr[:200]))

with gzip.open(os.path.join(BINARY, "package-doc", "quillmoor.6.gz"), "rt", encoding="utf-8") as f:
    page = f.read()
check(re.match(r'\.TH QUILLMOOR 6 "\d{4}-\d\d-\d\d" "Quillmoor %s"' % re.escape(version), page),
      "the page's title names its date and " + version)
for section in ("BUGS", "SEE ALSO"):
    check("\n.SH %s\n" % section in page, "the page has the section " + section)
check(roff_words(page) == text.split(), "the manual page has the words of --help, in order")

cases = [
    # (what, text, a line the page must hold)
    ("a leading dot is no macro", "DESCRIPTION\n    .pak files\n", "\\&.pak files"),
    ("a backslash stays one", "DESCRIPTION\n    C:\\games\n", "C:\\egames"),
    ("options are terms", "OPTIONS\n    -f\n        Full screen.\n", ".B \\-f"),
    ("synopsis lines stand alone", "SYNOPSIS\n    quillmoor -c\n    quillmoor -f\n", "quillmoor \\-c\n.br"),
]
for what, source, expected in cases:
    made = make_manpage.convert(source.splitlines(True), "1.2.3")
    check(expected in made, "%s: %r not in %r" % (what, expected, made))
try:
    make_manpage.convert(["NAME\n", "  two spaces\n"], "1.2.3")
    check(False, "a line indented by two spaces is refused")
except ValueError:
    pass

print("%d passed, %d failed" % (1 if not failures else 0, len(failures)))
sys.exit(1 if failures else 0)
