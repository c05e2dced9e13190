#!/usr/bin/env python3
"""The layering rule of the source tree, checked on its include graph.

Reads the #include lines of every source below the given root (both forms, "..." and <...>: a
header of the tree is a header of the tree however it is named), maps each file to its
module (its folder below the top folders) and its layer, and fails, naming file and line, on
  - an include that runs up: a lower layer including a higher one;
  - an include across programs: one program's folder including another program's;
  - a windowed program including more than it may stand on;
  - product code including test code (a file in a tests/ folder, tests/ or bench/);
  - two modules including each other;
  - code outside a library that shows one face including another header of it (the core's face
    is volmora.h; its other headers are its inside); test code may include the library's test
    support too (the headers in its tests/ folders), which gives tests what they need of it;
  - a source in a folder the table below does not place.
Test code (tests/ folders, the top folders tests/ and bench/) may include anything else.
The README's "Layout" section states the same rule in words; the two change together. The build
holds the faces and the links between libraries as well (volmora_header_folders in
cmake/Volmora.cmake: a product target sees only its own headers and what the targets it links
show); this check adds the rules a compiler cannot see: layers, programs and circles.
"""
import os
import re
import sys

# Layers, bottom up: a module is the longest prefix of its path found here.
LAYERS = [
    ["platform/os"],
    ["common/"],
    ["platform/comm", "platform/com", "platform/core"],
    ["appbase/"],
    ["components/"],
    # The host's lower parts and the report generator's libraries.
    ["host/tasks", "host/links", "host/chat", "host/clientreq", "host/life",
     "report_generator/spreadsheet", "report_generator/fill"],
    # The services the host runs.
    ["host/console", "host/disp", "host/gate", "host/ipt", "host/rras", "alarm/", "protocols/",
     "web/"],
    # The programs, each folder one program: nothing includes them.
    ["host/program", "shell", "template_editor", "report_generator/kalvor", "tools/",
     "utilities/", "servers/", "packaging"],
]
PROGRAM_LAYER = len(LAYERS) - 1
# Folders below which each child folder is a program of its own.
PROGRAM_GROUPS = ["tools/", "utilities/", "servers/"]

# A windowed program stands on components/, appbase/, the core and the layers below, and on the
# report generator's libraries.
WINDOWED = ["shell", "template_editor", "tools/VolmoraXML", "tools/Tolmen", "tools/Quendal",
            "tools/Pravik", "tools/Quarvis", "tools/Dravent"]
WINDOWED_MAY_USE = ["report_generator/spreadsheet", "report_generator/fill"]
# What a windowed program uses beyond that, by name.
WINDOWED_EXTRA = {
    # The tray agent runs the host's task server and web server with its site as libraries.
    "tools/Dravent": ["host/tasks", "web/server", "web/site"],
}

# Libraries whose product code outside them sees only their face: prefix -> the face's headers.
FACES = {
    "platform/core": ["platform/core/volmora.h"],
}

# Explicit exceptions: (including file's prefix, included file's prefix, why). None today.
EXCEPTIONS = []

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
SKIPPED_TOP = {".git", "cmake", "scripts"}
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def is_test(path):
    parts = path.split("/")
    return parts[0] in ("tests", "bench") or "tests" in parts[:-1]


def prefix_of(path, prefixes):
    best = None
    for p in prefixes:
        if path == p or path.startswith(p if p.endswith("/") else p + "/"):
            if best is None or len(p) > len(best):
                best = p
    return best


def layer_of(path):
    best, layer = None, None
    for n, prefixes in enumerate(LAYERS):
        p = prefix_of(path, prefixes)
        if p is not None and (best is None or len(p) > len(best)):
            best, layer = p, n
    return layer


def module_of(path):
    """The module: two folders deep below the top folders that hold modules, else the top
    folder (shell, template_editor, packaging: one program each)."""
    parts = path.split("/")
    if parts[0] in ("shell", "template_editor", "packaging") or len(parts) < 3:
        return parts[0]
    return "/".join(parts[:2])


def program_of(path):
    parts = path.split("/")
    group = prefix_of(path, PROGRAM_GROUPS)
    if group is not None:
        return "/".join(parts[:2]) if len(parts) > 2 else None
    return prefix_of(path, LAYERS[PROGRAM_LAYER])


def excepted(source, target):
    return any(source.startswith(a) and target.startswith(b) for a, b, _ in EXCEPTIONS)


def sources(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        # Build trees (build/, build-release/, build-fuzz/ or any other folder CMake configured)
        # hold generated sources, not ours.
        dirs[:] = [d for d in dirs if not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in SKIPPED_TOP and not d.startswith(".") and not d.startswith("build")]
            continue
        for f in files:
            if f.endswith(SOURCE_ENDINGS):
                yield os.path.join(rel, f).replace(os.sep, "/")


def check(root):
    problems = []
    edges = {}  # (module, module) -> first "file:line" of product code
    for source in sorted(sources(root)):
        src_test = is_test(source)
        src_layer = layer_of(source)
        if src_layer is None and not src_test:
            problems.append(f"{source}:1: the folder has no place in the layer table")
            continue
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                named = m.group(1) or m.group(2)
                target = os.path.normpath(named).replace(os.sep, "/")
                if not os.path.isfile(os.path.join(root, target)):
                    continue  # beside the file, generated, or outside the tree (<vector>, <QString>)
                if excepted(source, target):
                    continue
                where = f"{source}:{number}: #include " + (f'"{named}"' if m.group(1) else f"<{named}>")
                if not src_test and is_test(target):
                    problems.append(f"{where}: product code includes test code")
                    continue
                face = prefix_of(target, FACES)
                if (face is not None and prefix_of(source, [face]) is None and target not in FACES[face]
                        and not is_test(target)):
                    problems.append(f"{where}: reaches inside {face} (its face: {', '.join(FACES[face])})")
                    continue
                if src_test:
                    continue
                tgt_layer = layer_of(target)
                if tgt_layer is None:
                    continue  # reported as the target's own problem
                src_program, tgt_program = program_of(source), program_of(target)
                if tgt_layer > src_layer:
                    problems.append(f"{where}: runs up ({module_of(source)} is below {module_of(target)})")
                elif src_program is not None and tgt_program is not None and src_program != tgt_program:
                    problems.append(f"{where}: across programs ({src_program} includes {tgt_program})")
                elif src_program in WINDOWED and tgt_program != src_program and tgt_layer > LAYERS.index(["components/"]):
                    allowed = WINDOWED_MAY_USE + WINDOWED_EXTRA.get(src_program, [])
                    if prefix_of(target, allowed) is None:
                        problems.append(f"{where}: the windowed program {src_program} stands on "
                                        f"{module_of(target)}")
                a, b = module_of(source), module_of(target)
                if a != b:
                    edges.setdefault((a, b), where)
    for (a, b), where in sorted(edges.items()):
        if a < b and (b, a) in edges:
            problems.append(f"{where}: {a} and {b} include each other (also {edges[(b, a)]})")
    return problems


# A small tree with one include of each kind the check refuses, and includes it allows.
SAMPLE_TREE = {
    "common/base/up.h": '#include "host/tasks/task.h"\n',
    "tools/One/one.cpp": '#include "tools/Two/two.h"\n',
    "tools/Two/two.h": "",
    "appbase/db/db.cpp": '#include "platform/core/tests/fixture.h"\n',
    "platform/core/tests/fixture.h": '#include "tools/One/one.cpp"\n',
    "shell/window.cpp": '#include "host/console/console.h"\n#include "components/app/app.h"\n',
    "host/console/console.h": '#include "host/tasks/task.h"\n',
    "components/app/app.h": '#include "appbase/db/db.h"\n',
    "appbase/db/db.h": "",
    "host/tasks/task.h": '#include "host/links/link.h"\n',
    "host/links/link.h": '#include "host/tasks/task.h"\n',
    "tools/Dravent/agent.cpp": '#include "web/server/server.h"\n',
    "web/server/server.h": "",
    "newfolder/new.cpp": "",
    "protocols/x/x.cpp": '#include "platform/core/volmora.h"\n#include "platform/core/db/inside.h"\n',
    "platform/core/volmora.h": "",
    "platform/core/db/inside.h": '#include "platform/core/volmora.h"\n',
    "protocols/x/tests/x_test.cpp": '#include "platform/core/db/tests/fixture.h"\n#include "platform/core/db/inside.h"\n',
    "protocols/x/tests/y_test.cpp": '#include <vector>\n#  include <platform/core/db/inside.h>\n',
    "protocols/x/y.cpp": '#include<tools/One/one.cpp>\n',
    "platform/core/db/tests/fixture.h": '#include "platform/core/db/inside.h"\n',
    "bench/x_bench.cpp": '#include "platform/core/volmora.h"\n#include "tools/One/one.cpp"\n',
}
SAMPLE_FINDINGS = [
    "appbase/db/db.cpp:1: #include \"platform/core/tests/fixture.h\": product code includes test code",
    "common/base/up.h:1: #include \"host/tasks/task.h\": runs up (common/base is below host/tasks)",
    "host/links/link.h:1: #include \"host/tasks/task.h\": host/links and host/tasks include each other",
    "newfolder/new.cpp:1: the folder has no place in the layer table",
    "shell/window.cpp:1: #include \"host/console/console.h\": the windowed program shell stands on host/console",
    "tools/One/one.cpp:1: #include \"tools/Two/two.h\": across programs (tools/One includes tools/Two)",
    "protocols/x/x.cpp:2: #include \"platform/core/db/inside.h\": reaches inside platform/core (its face: platform/core/volmora.h)",
    "protocols/x/tests/x_test.cpp:2: #include \"platform/core/db/inside.h\": reaches inside platform/core (its face: platform/core/volmora.h)",
    "protocols/x/tests/y_test.cpp:2: #include <platform/core/db/inside.h>: reaches inside platform/core (its face: platform/core/volmora.h)",
    "protocols/x/y.cpp:1: #include <tools/One/one.cpp>: runs up (protocols/x is below tools/One)",
]


def self_test():
    """The check on SAMPLE_TREE finds exactly SAMPLE_FINDINGS (each finding's text up to its end
    or to " (also")."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        for path, text in SAMPLE_TREE.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        found = sorted(p.split(" (also")[0] for p in check(root))
    if found != sorted(SAMPLE_FINDINGS):
        print("the check of the sample tree found:\n  " + "\n  ".join(found))
        print("instead of:\n  " + "\n  ".join(sorted(SAMPLE_FINDINGS)))
        return 1
    print("the check finds every kind of break in the sample tree")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layering rule (README, section Layout)")
        return 1
    print("the include graph keeps the layering rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
