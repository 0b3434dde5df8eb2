#!/usr/bin/env python3
"""Writes the manual page quillmoor.6 from data/install/quillmoor.txt, the text --help prints.

Usage: make_manpage.py TEXT VERSION DATE OUTPUT

The text: section names alone on a line at the left margin; below them lines indented by four spaces.
Within a section, a four-space line followed by eight-space lines is a term (an option, a file) with its
description; other four-space lines are running text, except in SYNOPSIS, where each line stands alone.
The page is dated DATE (the release's date in debian/changelog), so that the same text and release always
give the same bytes.
"""
import sys


def escape(text):
    # Backslashes first, then the hyphens that are minus signs, and a leading dot or quote.
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def convert(lines, version, date=""):
    out = ['.TH QUILLMOOR 6 "%s" "Quillmoor %s" "Games"' % (date, version)]
    section = None
    i = 0
    while i < len(lines):
        line = lines[i].rstrip("\n")
        i += 1
        if not line.strip():
            continue
        if not line.startswith(" "):
            section = line.strip()
            out.append(".SH " + section)
            continue
        if not line.startswith("    ") or line.startswith("     "):
            raise ValueError("line %d: expected four spaces of indent: %r" % (i, line))
        text = line[4:]
        description = []
        while i < len(lines) and lines[i].startswith("        "):
            description.append(lines[i].strip())
            i += 1
        if description:
            out.append(".TP")
            out.append(".B " + escape(text))
            out.append(escape(" ".join(description)))
        elif section == "SYNOPSIS":
            out.append(escape(text))
            out.append(".br")
        else:
            out.append(escape(text))
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    source, version, date, target = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        page = convert(f.readlines(), version, date)
    with open(target, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
