#!/usr/bin/env python3
"""Runs scripts/check-layers on small trees of its own and on the real tree.

A tree whose includes all point down passes; an upward or a sideways include planted into it fails and
names the offending line; the project's own tree passes."""
import os
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-layers")


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as out:
        out.write(text)


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def small_tree(root):
    write(root, "base/Log.h", "#pragma once\n#include <string>\n")
    write(root, "io/File.cpp", '#include "io/File.h"\n#include "base/Log.h"\n')
    write(root, "io/File.h", "#pragma once\n")
    write(root, "protocol/Net.h", '#include "io/File.h"\n')
    write(root, "database/Node.cpp", '#include "protocol/Net.h"\n#include "base/Log.h"\n')
    write(root, "app/Main.cpp", '#include "database/Node.h"\n#include "network/Feature.h"\n')
    write(root, "script/Engine.cpp", "#include <lua.hpp>\n#include <string>\n")
    write(root, "platform/Window.cpp", "#include <SDL.h>\n#include <epoxy/gl.h>\n#include <sys/socket.h>\n")


def main():
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as root:
        small_tree(root)
        result = run(root)
        expect(result.returncode == 0, "a tree of downward includes passes: " + result.stdout)

        cases = [
            ("base/Log.cpp", '#include "platform/Clipboard.h"\n', "base/Log.cpp:1: base (layer 0) includes"),
            ("io/Planted.cpp", '#include "base/Log.h"\n#include "database/Node.h"\n',
             "io/Planted.cpp:2: io (layer 2) includes database/Node.h (layer 4)"),
            ("render/Planted.h", '#include "database/Node.h"\n', "render (layer 4) includes database/Node.h"),
            ("protocol/Planted.cpp", '#include "network/Feature.h"\n', "protocol (layer 3) includes"),
            ("windows/Planted.cpp", '#  include "app/WindowProc.h"\n', "windows (layer 5) includes app/"),
            ("base/Planted.cpp", "#include <lua.hpp>\n", "base (layer 0) includes <lua.hpp> (Lua belongs to"),
            ("protocol/Planted.cpp", "#include <lauxlib.h>\n", "protocol (layer 3) includes <lauxlib.h>"),
            ("windows/Planted.cpp", "#include <SDL2/SDL.h>\n", "windows (layer 5) includes <SDL2/SDL.h> (SDL"),
            ("render/Planted.cpp", "#include <epoxy/gl.h>\n", "render (layer 4) includes <epoxy/gl.h> (OpenGL"),
            ("network/Planted.cpp", "#include <sys/socket.h>\n", "includes <sys/socket.h> (sockets"),
            ("database/Planted.cpp", "#include <FreeImage.h>\n", "includes <FreeImage.h> (FreeImage"),
        ]
        for path, text, message in cases:
            write(root, path, text)
            result = run(root)
            expect(result.returncode != 0, f"{path}: a planted include fails the check")
            expect(message in result.stdout, f"{path}: the report names the line ({result.stdout!r})")
            os.remove(os.path.join(root, path))
        result = run(root)
        expect(result.returncode == 0, "the tree passes again once the planted include is gone")

    result = run(SOURCE)
    expect(result.returncode == 0, "the project's tree passes: " + result.stdout)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
