#!/usr/bin/env python3
"""The build rules of cmake/Volmora.cmake and scripts/fuzz.sh, tried on a small tree of their own.

The sample tree has a library with a face (sample_core shows only lib/core/face.h), a library
without one (sample_leaf), a library the program does not link (sample_other) and a program
(sample_prog) that links the first two; it is built with the tree's own cmake/Volmora.cmake,
CMakePresets.json and scripts/fuzz.sh. The check fails, saying which step went wrong, unless
  - a header added to the program's folder and one added to a library it links compile on the
    next build, without a configure by hand;
  - an include of the core's inside and of a library the program does not link stop the build
    with the rule, not with "No such file";
  - a second build folder inside the tree (cmake-build-debug) adds no "Headers no target owns"
    to a configure, while a header that no target owns is still reported;
  - scripts/fuzz.sh refuses a fuzz target without seeds, and builds and runs it with them.
Usage: check_build_rules.py <source tree>
"""
import os
import shutil
import subprocess
import sys
import tempfile

SAMPLE = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.25)
project(Sample CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
include(cmake/Volmora.cmake)
add_subdirectory(lib/core)
add_subdirectory(lib/leaf)
add_subdirectory(lib/other)
add_subdirectory(prog)
volmora_header_folders()
""",
    "lib/core/CMakeLists.txt": """volmora_library(sample_core SOURCES core.cpp)
set_property(TARGET sample_core PROPERTY VOLMORA_FACE lib/core/face.h)
""",
    "lib/core/face.h": "#pragma once\nint Core();\n",
    "lib/core/inside.h": "#pragma once\ninline int Inside() { return 1; }\n",
    "lib/core/core.cpp": '#include "lib/core/face.h"\n#include "lib/core/inside.h"\nint Core() { return Inside(); }\n',
    "lib/leaf/CMakeLists.txt": """volmora_library(sample_leaf SOURCES leaf.cpp)
volmora_fuzz(fuzz_leaf SOURCES tests/fuzz_leaf.cpp LIBS sample_leaf)
""",
    "lib/leaf/tests/corpus/fuzz_leaf/one": "1",
    "lib/leaf/leaf.h": "#pragma once\nint Leaf(int x);\n",
    "lib/leaf/leaf.cpp": '#include "lib/leaf/leaf.h"\nint Leaf(int x) { return x + 1; }\n',
    "lib/leaf/tests/fuzz_leaf.cpp": """#include <cstddef>
#include <cstdint>
#include "lib/leaf/leaf.h"
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return size > 0 && Leaf(data[0]) == 0 ? 1 : 0;
}
""",
    "lib/other/CMakeLists.txt": "volmora_library(sample_other SOURCES other.cpp)\n",
    "lib/other/other.h": "#pragma once\nint Other();\n",
    "lib/other/other.cpp": '#include "lib/other/other.h"\nint Other() { return 2; }\n',
    "prog/CMakeLists.txt": """add_executable(sample_prog main.cpp)
target_link_libraries(sample_prog PRIVATE sample_core sample_leaf)
""",
    "prog/main.cpp": '#include "lib/core/face.h"\n#include "lib/leaf/leaf.h"\nint main() { return Core() + Leaf(0) - 2; }\n',
}


class Failed(Exception):
    pass


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(args, cwd, env=None):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True, env=env)
    return r.returncode, r.stdout + r.stderr


def must(step, args, cwd, env=None):
    code, out = run(args, cwd, env)
    if code != 0:
        raise Failed(f"{step}: {' '.join(args)} ended with {code}:\n{out[-3000:]}")
    return out


def must_fail(step, args, cwd, says, env=None):
    code, out = run(args, cwd, env)
    if code == 0:
        raise Failed(f"{step}: {' '.join(args)} succeeded")
    if says not in out:
        raise Failed(f"{step}: the output does not say '{says}':\n{out[-3000:]}")
    return out


def header_steps(root):
    build = os.path.join(root, "build")
    configure = ["cmake", "-S", root, "-B", build, "-G", "Ninja", "-DVOLMORA_WERROR=ON"]
    out = must("configure", configure, root)
    if "Headers no target owns" in out:
        raise Failed(f"configure: every header of the sample has its target:\n{out}")
    build_prog = ["cmake", "--build", build, "--target", "sample_prog"]
    must("first build", build_prog, root)

    # New headers, of the program and of a library it links, compile on the next build.
    write(root, "prog/new_thing.h", "#pragma once\ninline int NewThing() { return 0; }\n")
    write(root, "lib/leaf/leaf_more.h", "#pragma once\ninline int LeafMore() { return 0; }\n")
    main = SAMPLE["prog/main.cpp"]
    write(root, "prog/main.cpp", '#include "prog/new_thing.h"\n#include "lib/leaf/leaf_more.h"\n' + main)
    must("a build after new headers", build_prog, root)

    # What the layering forbids says so.
    write(root, "prog/main.cpp", '#include "lib/core/inside.h"\n' + main)
    must_fail("an include of the core's inside", build_prog, root,
              "lib/core/inside.h is not a header this target may include: it lies inside "
              "sample_core (which shows only lib/core/face.h)")
    write(root, "prog/main.cpp", '#include <lib/other/other.h>\n' + main)
    must_fail("an include of a library the program does not link", build_prog, root,
              "lib/other/other.h is not a header this target may include: a target sees it when "
              "it links sample_other")
    write(root, "prog/main.cpp", main)
    must("a build without them", build_prog, root)

    # A second build folder in the tree holds links to every header: it is no source.
    must("configure cmake-build-debug",
         ["cmake", "-S", root, "-B", os.path.join(root, "cmake-build-debug"), "-G", "Ninja"], root)
    out = must("configure beside cmake-build-debug", configure, root)
    if "Headers no target owns" in out:
        raise Failed(f"configure beside cmake-build-debug reports its headers:\n{out}")
    # ... while a header no target owns is still reported.
    write(root, "lib/stray/stray.h", "#pragma once\n")
    out = must("configure with a stray header", configure, root)
    if "Headers no target owns" not in out or "lib/stray/stray.h" not in out or "cmake-build" in out:
        raise Failed(f"configure with a stray header reports:\n{out}")
    os.remove(os.path.join(root, "lib/stray/stray.h"))


def fuzz_steps(root):
    fuzz = [os.path.join(root, "scripts", "fuzz.sh"), "1"]
    shutil.rmtree(os.path.join(root, "lib/leaf/tests/corpus"))
    must_fail("fuzz.sh on a target without seeds", fuzz, root,
              "The fuzz target fuzz_leaf has no seeds")
    write(root, "lib/leaf/tests/corpus/fuzz_leaf/one", "1")
    out = must("fuzz.sh with seeds", fuzz, root)
    if "== fuzz_leaf" not in out or "FAILED" in out:
        raise Failed(f"fuzz.sh with seeds:\n{out[-3000:]}")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    tree = os.path.realpath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="volmora-build-rules-") as root:
        for rel, text in SAMPLE.items():
            write(root, rel, text)
        for rel in ("cmake/Volmora.cmake", "CMakePresets.json", "scripts/fuzz.sh"):
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            shutil.copy2(os.path.join(tree, rel), os.path.join(root, rel))
        try:
            header_steps(root)
            fuzz_steps(root)
        except Failed as e:
            print(e)
            return 1
    print("a new header compiles on the next build, a forbidden include says why, build folders "
          "are no sources, and fuzz.sh wants seeds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
