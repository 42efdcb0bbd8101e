#!/usr/bin/env python3
"""Checks what a shared libkestrel exports.

The dynamic symbol table (nm -D) must hold exactly the functions declared in
the public header: none missing (a definition compiled without the header's
default visibility would be hidden) and nothing else (no internal C++ symbol,
no standard-library template). The library must also carry the expected
SONAME.

Usage: check_exports.py LIBRARY SONAME HEADER
Prints one line per problem and exits with status 1 when there is any.
"""

import re
import subprocess
import sys

# Symbols the linker defines in every shared object.
LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "-P", library], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            names.add(fields[0].split("@")[0])
    return names - LINKER_SYMBOLS


def declared(header):
    """Names of the functions the header declares (typedefs and records skipped)."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    text = text.replace('extern "C" {', " ")
    names = set()
    depth = 0
    statement = []
    for ch in text:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth = max(depth - 1, 0)
        if ch == ";" and depth == 0:
            s = " ".join("".join(statement).split())
            statement = []
            if not s or s.startswith("typedef"):
                continue
            m = re.search(r"([A-Za-z_]\w*)\s*\(", s)
            if m:
                names.add(m.group(1))
        else:
            statement.append(ch)
    return names


def soname(library):
    out = subprocess.run(["readelf", "-d", library], check=True, capture_output=True, text=True).stdout
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", out)
    return m.group(1) if m else None


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    library, want_soname, header = sys.argv[1:]
    api = declared(header)
    if len(api) < 50:
        print(f"check_exports: only {len(api)} declarations read from {header}")
        return 2
    have = exported(library)
    problems = [f"{library}: exports {name}, which {header} does not declare" for name in sorted(have - api)]
    problems += [f"{library}: does not export {name}, declared in {header}" for name in sorted(api - have)]
    got = soname(library)
    if got != want_soname:
        problems.append(f"{library}: SONAME is {got}, expected {want_soname}")
    for p in problems:
        print(p)
    if problems:
        print(f"check_exports: {len(problems)} problem(s)")
        return 1
    print(f"check_exports: {len(have)} symbols exported, exactly the C API; SONAME {got}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
