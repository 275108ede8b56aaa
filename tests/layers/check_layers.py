#!/usr/bin/env python3
"""Fails when a source file of src/ includes a header of a higher layer.

The layers, lowest first: base; content and store (store knows only base); world; engine; net; server,
console and desktop; app. A layer includes its own headers and those of lower layers only; layers on
the same step do not include each other, except where ALLOWED says why. Only `#include "..."` lines
count. Usage: check_layers.py [SOURCE_DIR]
"""
import pathlib
import re
import sys

RANK = {
    "base": 0,
    "content": 1,
    "store": 1,
    "world": 2,
    "engine": 3,
    "net": 4,
    "server": 5,
    "console": 5,
    "desktop": 5,
    "app": 6,
}

# Includes across one step, each with its reason.
ALLOWED = {
    ("desktop", "console"): "the desktop client shares the console client's profile file",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def problems(src):
    found = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in RANK:
            found.append(f"src/{folder.name}/: a folder that is no layer (add it to RANK)")
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".def"):
                continue
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match or "/" not in match.group(1):
                    continue
                target = match.group(1).split("/", 1)[0]
                where = f"{path.relative_to(src.parent)}:{number}"
                if target not in RANK:
                    if (src / target).exists():
                        found.append(f"{where}: includes {match.group(1)} from a folder that is no layer")
                    continue
                me, other = folder.name, target
                if me == other or RANK[other] < RANK[me] or (me, other) in ALLOWED:
                    continue
                if RANK[other] > RANK[me]:
                    found.append(f"{where}: {me} includes {match.group(1)} of the higher layer {other}")
                else:
                    found.append(f"{where}: {me} includes {match.group(1)} of {other}, a layer on the same step")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    src = root / "src"
    if not src.is_dir():
        print(f"no src folder in {root}", file=sys.stderr)
        return 2
    found = problems(src)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layer order", file=sys.stderr)
        return 1
    print("every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
