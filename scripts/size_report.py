#!/usr/bin/env python3
"""Size of a built program against the budget, and what each library puts into it.

    scripts/size_report.py [--budget-bytes 2000000] PROGRAM.exe...

Each program needs its link map beside it (PROGRAM.exe.map, written when STUB_LINK_MAP is on,
as in the release presets). The bytes of every section the linker kept are counted for the
archive or object they came from; debug sections and zero-filled data take no file space and
are left out. Also lists any test seam (a function named ...ForTesting) that the map shows
linked in. The C libraries' code optimised at the link (the release's -flto) comes out of the
linker's own temporary objects, so it is counted as one group.
Exits with 1 when a program is over the budget or links a test seam.
"""
import os
import re
import sys

GROUPS = [
    ("OpenSSL libcrypto", re.compile(r"libcrypto\.a$")),
    ("OpenSSL libssl", re.compile(r"libssl\.a$")),
    ("libcurl", re.compile(r"libcurl\.a$")),
    ("jsoncpp", re.compile(r"libjsoncpp\.a$")),
    ("C++ runtime (libstdc++)", re.compile(r"libstdc\+\+\.a$")),
    ("compiler and C runtime (libgcc, mingw)", re.compile(r"lib(gcc|gcc_eh|mingw\w*|moldname|mingwex|msvcrt\w*|pthread|winpthread)\.a$|crt\w*\.o$")),
]
LTO = "OpenSSL and libcurl, optimised at the link"
LTRANS = re.compile(r"\.ltrans\d*\.ltrans\.o$")
SYSTEM = "system import tables"  # the toolchain's other archives: the import libraries
LINE = re.compile(r"^ (\.\S+|\S+)?\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
FREE = re.compile(r"^\.(bss|tbss|debug|zdebug|stab)|^COMMON$")


def group_of(source):
    member = re.match(r"(.*\.a)\((.*)\)$", source)
    path = member.group(1) if member else source
    if LTRANS.search(path):
        return LTO
    for name, pattern in GROUPS:
        if pattern.search(os.path.basename(path)):
            return name
    if path.startswith("/usr/"):
        return SYSTEM
    return "the program's own code and resources"


def read_map(path):
    sizes = {}
    seams = set()
    with open(path, errors="replace") as f:
        text = f.read()
    start = text.find("Linker script and memory map")
    lines = text[start:].splitlines() if start >= 0 else []
    for line in lines:
        seam = re.search(r"[\w:]*ForTesting\w*", line)
        if seam:
            seams.add(seam.group(0))
    section = None
    for line in lines:
        if line.startswith(" ") and not line.startswith("  ") and line.strip() and " " not in line.strip():
            section = line.strip()  # a long section name alone on its line; the rest follows
            continue
        m = LINE.match(line)
        if not m:
            continue
        name = m.group(1) or section or ""
        section = None
        size = int(m.group(3), 16)
        source = m.group(4).strip()
        if size == 0 or FREE.search(name) or source.startswith("load address"):
            continue
        sizes[group_of(source)] = sizes.get(group_of(source), 0) + size
    return sizes, seams


def main(argv):
    budget = 2000000
    if len(argv) >= 2 and argv[0] == "--budget-bytes":
        budget = int(argv[1])
        argv = argv[2:]
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    status = 0
    for program in argv:
        size = os.path.getsize(program)
        sizes, seams = read_map(program + ".map")
        verdict = "within" if size <= budget else "OVER"
        print("%s: %d bytes (%.2f MiB), %s the budget of %d bytes" % (program, size, size / 1048576, verdict, budget))
        for name, value in sorted(sizes.items(), key=lambda item: -item[1]):
            print("  %-42s %9d bytes  %6.2f MiB" % (name, value, value / 1048576))
        print("  test seams linked: %s" % (", ".join(sorted(seams)) if seams else "none"))
        if size > budget or seams:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
