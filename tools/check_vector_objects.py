#!/usr/bin/env python3
"""Checks that no object compiled with vector flags defines a weak symbol.

An inline function or a template instantiated in a file compiled with, say,
-mavx2 is emitted there as a weak (or GNU unique) symbol, compiled with AVX2.
If a portable file uses the same function, the linker keeps one copy for
every caller, possibly the AVX2 one, and the portable path then faults on a
processor without AVX2. A vector object may define strong symbols (its kernel
table) and local ones (its own helpers), nothing else.

Usage: check_vector_objects.py [--pattern REGEX] OBJECTS...
       Each OBJECTS argument is one object file or several joined by ':'.
       With --pattern, only objects whose path matches REGEX are checked.
Prints one line per weak definition and exits with status 1 when there is any.
"""

import re
import subprocess
import sys

# nm -P kinds of weak definitions: W/V weak (function/object), u GNU unique.
WEAK_KINDS = {"W", "V", "u"}
# Data the compiler emits weak in every object that has unwind tables: the
# address of the C++ personality routine (DW.ref.__gxx_personality_v0), the
# same word in every copy and no code compiled with vector flags.
IGNORED_PREFIXES = ("DW.ref.",)


def weak_definitions(path):
    """Names (demangled where c++filt is there) of the weak definitions of one object."""
    out = subprocess.run(["nm", "-P", path], check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[1] in WEAK_KINDS and not fields[0].startswith(IGNORED_PREFIXES):
            found.append(fields[0])
    if found:
        try:
            demangled = subprocess.run(["c++filt"], input="\n".join(found), check=True, capture_output=True,
                                       text=True).stdout.splitlines()
            if len(demangled) == len(found):
                found = demangled
        except (OSError, subprocess.CalledProcessError):
            pass
    return found


def main():
    args = sys.argv[1:]
    pattern = None
    objects = []
    while args:
        a = args.pop(0)
        if a == "--pattern" and args:
            pattern = re.compile(args.pop(0))
        else:
            objects.extend(f for f in a.split(":") if f)
    if pattern is not None:
        objects = [f for f in objects if pattern.search(f)]
    if not objects:
        print("check_vector_objects: no vector object to check")
        return 2
    problems = []
    for path in objects:
        for name in weak_definitions(path):
            problems.append(f"{path}: defines the weak symbol {name}")
    for p in problems:
        print(p)
    if problems:
        print(f"check_vector_objects: {len(problems)} weak definition(s) in objects compiled with vector flags")
        return 1
    print(f"check_vector_objects: {len(objects)} vector object(s), no weak definition")
    return 0


if __name__ == "__main__":
    sys.exit(main())
