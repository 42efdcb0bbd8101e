#!/usr/bin/env python3
"""Checks the layering of src/.

Every source file of src/ must sit in one of the layer folders below, and may
include (with #include "...") only headers of its own layer or of a lower
one. The public header kestrel.h may be included everywhere. Prints one line
per violation and exits with status 1 when there is any.

With --objects LAYER=FILE[:FILE...] (once per layer) it also reads the
built object files of each layer with nm and checks that no layer calls a
function or uses data that only a higher layer defines, which an include of
the public header alone would not show.

Usage: check_layers.py [SRC_DIR] [--objects LAYER=FILE:FILE ...]...
       (SRC_DIR defaults to the src/ next to this script)
"""

import os
import re
import subprocess
import sys

# Lowest first. A folder nested in a layer folder (ring/fft) is a layer of its
# own, below the folder that holds it.
LAYERS = ["core", "rnd", "ring/fft", "ring", "lwe", "gsw", "keyswitch", "bootstrap", "io", "noise"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
PUBLIC_HEADERS = {"kestrel.h", "kestrel.hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer of a path relative to src/ (the longest matching folder), or None."""
    best = None
    for layer in LAYERS:
        if path.startswith(layer + "/") and (best is None or len(layer) > len(best)):
            best = layer
    return best


def rank(layer):
    return LAYERS.index(layer)


def check(src):
    problems = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                problems.append(f"{rel}: not in a layer folder ({', '.join(LAYERS)})")
                continue
            with open(full, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if target in PUBLIC_HEADERS:
                        continue
                    other = layer_of(target)
                    if other is None:
                        problems.append(f"{rel}:{number}: includes \"{target}\", which is in no layer folder")
                    elif rank(other) > rank(own):
                        problems.append(
                            f"{rel}:{number}: layer {own} includes \"{target}\" of the higher layer {other}")
    return problems


def nm_symbols(path):
    """(strongly defined global symbols, undefined symbols) of one object file."""
    out = subprocess.run(["nm", "-P", path], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in "TDBRVW" or kind in "tdbr":
            # Weak (W, V) and local (lower case) definitions count as defined
            # here: an inline function is emitted where it is used.
            defined.add((name, kind))
    return defined, undefined


def check_objects(objects):
    """objects: {layer: [object files]}. Upward uses of symbols."""
    problems = []
    strong_home = {}  # symbol -> lowest layer that defines it strongly
    defined_in = {}  # layer -> every symbol it defines in any way
    undefined_in = {}
    for layer, files in objects.items():
        defined_in[layer] = set()
        undefined_in[layer] = []
        for f in files:
            defined, undefined = nm_symbols(f)
            for name, kind in defined:
                defined_in[layer].add(name)
                if kind in "TDBR":
                    home = strong_home.get(name)
                    if home is None or rank(layer) < rank(home):
                        strong_home[name] = layer
            undefined_in[layer].extend((f, name) for name in sorted(undefined))
    for layer, uses in undefined_in.items():
        allowed = set()
        for other in objects:
            if rank(other) <= rank(layer):
                allowed |= defined_in[other]
        for f, name in uses:
            home = strong_home.get(name)
            if home is not None and rank(home) > rank(layer) and name not in allowed:
                problems.append(f"{os.path.basename(f)}: layer {layer} uses {name} of the higher layer {home}")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    objects = {}
    positional = []
    while args:
        a = args.pop(0)
        if a == "--objects" and args:
            layer, _, files = args.pop(0).partition("=")
            if layer not in LAYERS:
                print(f"check_layers: unknown layer {layer}")
                return 2
            objects[layer] = [f for f in files.split(":") if f]
        else:
            positional.append(a)
    src = positional[0] if positional else os.path.join(here, os.pardir, "src")
    if not os.path.isdir(src):
        print(f"check_layers: {src} is not a folder")
        return 2
    problems = check(src)
    if objects:
        problems += check_objects(objects)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} problem(s)")
        return 1
    print("check_layers: every file of src/ is in a layer and uses only its own or lower layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
