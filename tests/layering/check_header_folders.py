#!/usr/bin/env python3
"""What the product code of a configured build can include, read from its compile commands.

A product target is one the build lists in <build>/include/product_targets.txt (its sources lie
outside the test code). For every source a product target compiles the check fails, naming it,
when
  - the top folder of the tree is on its include path (it would see every header);
  - a folder on its include path holds a header of the core other than its face (volmora.h),
    unless the source is the core's own;
and it compiles two probes with the command of a source of the host, which links the core: one
that includes the core's face must compile, one that includes a header of its inside must not,
and must say that the rule forbids it.
Usage: check_header_folders.py <source tree> <build folder>
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

FACE = "platform/core/volmora.h"
INSIDE = "platform/core/db/odbc_connection.h"
TARGET = re.compile(r"CMakeFiles/([^/]+)\.dir/")


def arguments(entry):
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


def include_dirs(args, directory):
    dirs = []
    for i, a in enumerate(args):
        if a in ("-I", "-isystem") and i + 1 < len(args):
            d = args[i + 1]
        elif a.startswith("-I"):
            d = a[2:]
        else:
            continue
        dirs.append(os.path.normpath(os.path.join(directory, d)))
    return dirs


def core_headers_in(folder):
    found = []
    for here, _, files in os.walk(os.path.join(folder, "platform", "core")):
        for f in files:
            rel = os.path.relpath(os.path.join(here, f), folder).replace(os.sep, "/")
            if rel.endswith((".h", ".hpp")) and rel != FACE:
                found.append(rel)
    return sorted(found)


def probe(entry, text):
    """Compiles `text` with the command of `entry`, without its dependency file: the status and
    what the compiler said."""
    args, skip = [], False
    for a in arguments(entry):
        if skip:
            skip = False
        elif a in ("-MF", "-MT", "-MQ"):
            skip = True
        elif a not in ("-MD", "-MMD"):
            args.append(a)
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "probe.cpp")
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        args[args.index("-o") + 1] = os.path.join(tmp, "probe.o")
        args[args.index("-c") + 1] = source
        r = subprocess.run(args, cwd=entry["directory"], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    root, build = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    with open(os.path.join(build, "include", "product_targets.txt"), encoding="utf-8") as f:
        products = set(f.read().split())
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    problems, checked, host_source = [], 0, None
    for e in entries:
        args = arguments(e)
        output = args[args.index("-o") + 1] if "-o" in args else ""
        m = TARGET.search(output)
        if m is None or m.group(1) not in products:
            continue
        checked += 1
        rel = os.path.relpath(os.path.realpath(e["file"]), root).replace(os.sep, "/")
        dirs = include_dirs(args, e["directory"])
        if root in dirs:
            problems.append(f"{rel} ({m.group(1)}): the whole tree is on its include path")
        if rel.startswith("platform/core/"):
            continue
        for d in dirs:
            inside = core_headers_in(d)
            if inside:
                problems.append(f"{rel} ({m.group(1)}): sees the core's inside through {d} ({inside[0]}, ...)")
        if host_source is None and rel.startswith("host/") and "-c" in args:
            host_source = e
    if checked == 0:
        problems.append("no source of a product target in the compile commands")
    if host_source is None:
        problems.append("no source of the host in the compile commands")
    else:
        name = os.path.relpath(os.path.realpath(host_source["file"]), root)
        if probe(host_source, f'#include "{FACE}"\nint Probe() {{ return 0; }}\n')[0] != 0:
            problems.append(f"a probe with the command of {name} cannot include the core's face")
        status, said = probe(host_source, f'#include "{INSIDE}"\n')
        if status == 0:
            problems.append(f"a probe with the command of {name} includes the core's inside")
        elif f"{INSIDE} is not a header this target may include" not in said:
            problems.append(f"a probe with the command of {name} does not say why it cannot include "
                            f"the core's inside:\n{said}")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) with the header folders (README, section Layout)")
        return 1
    print(f"{checked} sources of product targets see their own headers and what their libraries show")
    return 0


if __name__ == "__main__":
    sys.exit(main())
