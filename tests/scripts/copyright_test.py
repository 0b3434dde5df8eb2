#!/usr/bin/env python3
"""debian/copyright against the files it speaks for.

Every file of the source tree is matched to its Files stanza as the copyright format does (the last
matching stanza wins); a font file, or any file naming a copyright holder but ours, must not fall to
"Files: *", which claims the Quillmoor developers' own work. Every stanza matches a file, and every licence
a stanza names has its text. The archives and sounds the build made for installation carry no font and no
file from outside: each entry is a file of data/ (whose stanza must be "*") or made by the build's own
generators (build/art, build/mapart, build/sounds, build/icons).

Usage: copyright_test.py SOURCE_DIR BUILD_DIR"""
import fnmatch
import os
import re
import sys
import zipfile

SOURCE, BUILD = (os.path.realpath(p) for p in sys.argv[1:3])
# Folders that are not the source: version control, build trees, debhelper's staging.
SKIPPED = re.compile(r"^(\.git|build[^/]*|obj-[^/]*|debian/(\.debhelper|tmp|quillmoor[^/]*))(/|$)")
FONT_MAGIC = (b"\x00\x01\x00\x00", b"OTTO", b"true", b"ttcf", b"wOFF", b"wOF2")
FOREIGN_NOTICE = re.compile(rb"(Copyright (\([cC]\)|\d{4})|\([cC]\) \d{4}|\xc2\xa9)(?![^\n]*Quillmoor)")
# What the build makes with the generators in tools/ (debian/copyright's "*" stanza says so).
GENERATED = ("art", "mapart", "sounds", "icons")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def is_font(name, data):
    return name.lower().endswith((".ttf", ".otf", ".ttc", ".pfb", ".woff", ".woff2")) or \
        data[:4] in FONT_MAGIC


def parse_copyright(text):
    paragraphs = [p for p in re.split(r"\n\s*\n", text.strip()) if p.strip()]
    stanzas, licences = [], set()
    for paragraph in paragraphs[1:]:
        fields, name = {}, None
        for line in paragraph.splitlines():
            if line[:1] in (" ", "\t"):
                fields[name] += "\n" + line.strip()
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        licence_name, _, licence_text = fields.get("License", "").partition("\n")
        if "Files" in fields:
            stanzas.append((fields["Files"].split(), licence_name.strip(), bool(licence_text.strip())))
        elif licence_text.strip():
            licences.add(licence_name.strip())
    return stanzas, licences


def stanza_of(relative, stanzas):
    found = None
    for index, (patterns, _, _) in enumerate(stanzas):
        if any(fnmatch.fnmatchcase(relative, pattern) for pattern in patterns):
            found = index
    return found


stanzas, licences = parse_copyright(read(os.path.join(SOURCE, "debian/copyright")).decode("utf-8"))
check(stanzas and stanzas[0][0] == ["*"], "the first Files stanza is \"*\"")
for patterns, licence, inline in stanzas:
    for name in re.split(r"\s+(?:and|or)\s+", licence):
        check(inline or name in licences, f"the licence {name} of {patterns} has its text")

files = []
for folder, folders, names in os.walk(SOURCE):
    relative_folder = os.path.relpath(folder, SOURCE).replace(os.sep, "/")
    relative_folder = "" if relative_folder == "." else relative_folder + "/"
    folders[:] = sorted(f for f in folders if not SKIPPED.match(relative_folder + f))
    files += [relative_folder + n for n in sorted(names) if os.path.isfile(os.path.join(folder, n))]
check(len(files) > 100, f"the source tree is found ({len(files)} files)")

used = set()
data_stanzas = {}
for relative in files:
    data = read(os.path.join(SOURCE, relative))
    index = stanza_of(relative, stanzas)
    used.add(index)
    data_stanzas[data] = index
    if index == 0:
        check(not is_font(relative, data), f"{relative} is a font but falls to \"Files: *\"")
        check(relative == "COPYING" or relative.startswith("debian/copyright") or
              not FOREIGN_NOTICE.search(data), f"{relative} names another holder but falls to \"Files: *\"")
for index, (patterns, _, _) in enumerate(stanzas):
    check(index in used, f"the stanza Files: {' '.join(patterns)} matches a file of the source")

# What the package installs from the build: the archives' entries and the sounds.
generated = {}
for name in GENERATED:
    for folder, _, names in os.walk(os.path.join(BUILD, name)):
        for n in names:
            generated.setdefault(read(os.path.join(folder, n)), os.path.join(folder, n))
shipped = []
for folder in ("", "rulesets", "modules"):
    path = os.path.join(BUILD, folder)
    shipped += [os.path.join(path, n) for n in sorted(os.listdir(path)) if n.endswith((".pak", ".mod"))]
check(any(p.endswith("launcher.pak") for p in shipped), "the build made launcher.pak")
for archive in shipped:
    with zipfile.ZipFile(archive) as z:
        for entry in z.namelist():
            data = z.read(entry)
            where = f"{os.path.basename(archive)}:{entry}"
            check(not is_font(entry, data), f"{where} is a font file")
            check(data in generated or data_stanzas.get(data) == 0,
                  f"{where} is neither our own file of data/ nor made by the build's generators")
for sound in sorted(os.listdir(os.path.join(BUILD, "sounds"))):
    check(sound.endswith(".wav"), f"sounds/{sound} is a sound the build made")

print(f"{len(files)} source files, {len(shipped)} archives, {len(stanzas)} stanzas")
sys.exit(1 if failures else 0)
