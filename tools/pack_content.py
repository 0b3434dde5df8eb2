#!/usr/bin/env python3
"""Packs content (the launcher, a ruleset) into a zip archive: files only, no folder entries, in name
order, with a fixed date, so that the same input gives the same archive.

Usage: pack_content.py ARCHIVE SOURCE=PLACE...
A SOURCE folder is packed with everything below it, under the folder PLACE of the archive (empty: its
root); a SOURCE file becomes the entry PLACE. Two sources giving the same entry are an error.
"""

import os
import sys
import zipfile

FIXED_DATE = (1980, 1, 1, 0, 0, 0)


def entries(source, place):
    place = place.strip("/")
    if os.path.isfile(source):
        yield place, source
        return
    if not os.path.isdir(source):
        raise SystemExit("pack_content: nothing at " + source)
    for folder, folders, files in os.walk(source):
        folders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, source).replace(os.sep, "/")
            yield (place + "/" + relative if place else relative), path


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    archive = argv[1]
    packed = {}
    for spec in argv[2:]:
        source, _, place = spec.partition("=")
        for name, path in entries(source, place):
            # The program looks entries up without regard to case.
            if name.lower() in packed:
                earlier = packed[name.lower()][1]
                raise SystemExit("pack_content: %s comes from both %s and %s" % (name, earlier, path))
            packed[name.lower()] = (name, path)
    os.makedirs(os.path.dirname(os.path.abspath(archive)), exist_ok=True)
    temporary = archive + ".tmp"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as out:
        for key in sorted(packed):
            name, path = packed[key]
            info = zipfile.ZipInfo(name, FIXED_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as data:
                out.writestr(info, data.read())
    os.replace(temporary, archive)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
