#!/usr/bin/env python3
"""The source tree's floors: no file includes from a floor above its own, and
each X.cpp that has an X.hpp beside it includes that header first.

Usage: check_layout.py ROOT
"""

import glob
import os
import re
import sys

# Floor of each room of src/, lowest first (see docs/internals/ARCHITECTURE.md).
FLOORS = {
    "utils": 0, "crypto": 0, "primitives": 0, "json": 0,
    "http": 1,
    "json_rpc": 2, "signers": 2, "validators": 2,
    "core": 3,
    "handles": 4,
    "send": 5,
    "c_api": 6,
}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def main(root):
    src = os.path.join(root, "src")
    problems = []
    for path in sorted(glob.glob(os.path.join(src, "**", "*.[ch]pp"), recursive=True)):
        rel = os.path.relpath(path, src)
        room = rel.split(os.sep)[0]
        if room not in FLOORS:
            problems.append("%s: room %s has no floor" % (rel, room))
            continue
        first = None
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                first = first or target
                to = target.split("/")[0]
                if "/" in target and to in FLOORS and FLOORS[to] > FLOORS[room]:
                    problems.append("%s:%d: %s (floor %d) includes %s (floor %d)"
                                    % (rel, number, room, FLOORS[room], target, FLOORS[to]))
        if path.endswith(".cpp") and os.path.exists(path[:-4] + ".hpp"):
            own = rel[:-4].replace(os.sep, "/") + ".hpp"
            if first != own:
                problems.append("%s: includes %s first, not its own %s" % (rel, first, own))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
