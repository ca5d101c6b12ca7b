#!/usr/bin/env python3
"""Tests of scripts/check_layering.py on a small project made here.

The fixture is configured by CMake with the project's own krt_library and
krt_write_layering, so the whole path from a CMakeLists.txt to a fault is
under test:

    base/                 krt_library(base)            base.h, posix/io.h
    core/                 INTERFACE core over its areas, like foundation/
    core/alpha/           krt_library(core_alpha DEPS base)
    core/beta/            krt_library(core_beta DEPS core_alpha)
    side/                 krt_library(side DEPS base)
    mid/                  krt_library(mid DEPS core)
    hidden/               links side PRIVATE only
    top/                  krt_library(top DEPS mid hidden), program top_tool
    late/                 added only when a test asks (a library that appears)
    winonly/              makes its target only with -DFIXTURE_WINDOWS=ON

    scripts/check_layering_test.py [cmake]     (cmake from $PATH by default)
"""

import os
import shutil
import subprocess
import contextlib
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECKER = os.path.join(ROOT, "scripts", "check_layering.py")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
GENERATOR = os.environ.get("CMAKE_GENERATOR", "")

ORDER = "base;core;side;mid;hidden;top;winonly"

FILES = {
    "CMakeLists.txt": f"""
        cmake_minimum_required(VERSION 3.25)
        project(fixture LANGUAGES CXX)
        include({ROOT}/cmake/krt.cmake)
        include({ROOT}/cmake/layering.cmake)
        set(FIXTURE_ORDER "{ORDER}" CACHE STRING "")
        option(FIXTURE_WINDOWS "" OFF)
        option(FIXTURE_GENEX "" OFF)
        foreach(dir ${{FIXTURE_ORDER}})
          add_subdirectory(${{dir}})
        endforeach()
        krt_write_layering(${{CMAKE_BINARY_DIR}}/layering.txt)
        """,
    "base/CMakeLists.txt": "krt_library(base)",
    "base/base.h": "#pragma once\n#include <cstdint>\n",
    "base/base.cpp": '#include "base/base.h"\n',
    "base/posix/io.h": '#pragma once\n#include "base/base.h"\n',
    "base/posix/io.cpp": '#include "io.h"\n',
    "core/CMakeLists.txt": """
        add_library(core INTERFACE)
        foreach(area alpha beta)
          add_subdirectory(${area})
          target_link_libraries(core INTERFACE core_${area})
        endforeach()
        """,
    "core/alpha/CMakeLists.txt": "krt_library(core_alpha DEPS base)",
    "core/alpha/alpha.h": '#pragma once\n#include "base/base.h"\n',
    "core/beta/CMakeLists.txt": "krt_library(core_beta DEPS core_alpha)",
    "core/beta/beta.h": '#pragma once\n#include "core/alpha/alpha.h"\n',
    "core/beta/beta.cpp": '#include "core/beta/beta.h"\n',
    "side/CMakeLists.txt": "krt_library(side DEPS base)",
    "side/side.h": '#pragma once\n#include "base/base.h"\n',
    "side/side.cpp": '#include "side/side.h"\n',
    "mid/CMakeLists.txt": "krt_library(mid DEPS core)",
    "mid/mid.h": '#pragma once\n#include "core/beta/beta.h"\n',
    "mid/mid.cpp": '#include "mid/mid.h"\n#include "base/posix/io.h"\n#include <vector>\n#include "gtest/gtest.h"\n',
    "hidden/CMakeLists.txt": """
        add_library(hidden STATIC hidden.cpp)
        target_include_directories(hidden PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(hidden PRIVATE side)
        """,
    "hidden/hidden.h": "#pragma once\n",
    "hidden/hidden.cpp": '#include "hidden/hidden.h"\n#include "side/side.h"\n',
    "top/CMakeLists.txt": """
        krt_library(top DEPS mid hidden)
        add_executable(top_tool tool/main.cpp)
        target_link_libraries(top_tool PRIVATE top)
        if(FIXTURE_GENEX)
          target_link_libraries(top_tool PRIVATE $<$<BOOL:1>:side>)
        endif()
        """,
    "top/top.h": '#pragma once\n#include "mid/mid.h"\n#include "hidden/hidden.h"\n',
    "top/top.cpp": '#include "top/top.h"\n#include "core/alpha/alpha.h"\n',
    "top/tool/main.cpp": '#include "top/top.h"\nint main() { return 0; }\n',
    "late/CMakeLists.txt": "krt_library(late DEPS side)",
    "late/late.h": '#pragma once\n#include "side/side.h"\n',
    "winonly/CMakeLists.txt": """
        if(FIXTURE_WINDOWS)
          krt_library(winonly DEPS base)
        endif()
        """,
    "winonly/win32/shim.cpp": '#include "base/base.h"\n',
}


def read(root, rel):
    path = os.path.join(root, rel)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text).lstrip("\n"))


class CheckLayering(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="check-layering-")
        cls.source = os.path.join(cls.temp, "src")
        # The build tree inside the source tree, as the presets put it: the
        # check must not read it.
        cls.binary = os.path.join(cls.source, "build", "fixture")
        for rel, text in FILES.items():
            write(cls.source, rel, text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp)

    def configure(self, order=ORDER, windows=False, genex=False):
        """Configures the fixture (every option given, since the build tree
        is shared) and returns a copy of the layering it wrote."""
        options = [f"-DFIXTURE_ORDER={order}",
                   f"-DFIXTURE_WINDOWS={'ON' if windows else 'OFF'}",
                   f"-DFIXTURE_GENEX={'ON' if genex else 'OFF'}"]
        command = [CMAKE, "-S", self.source, "-B", self.binary] + options
        if GENERATOR and not os.path.exists(os.path.join(self.binary, "CMakeCache.txt")):
            command += ["-G", GENERATOR]
        result = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        layering = os.path.join(self.binary, "layering.txt")
        saved = os.path.join(self.temp, f"layering-{len(os.listdir(self.temp))}.txt")
        shutil.copy(layering, saved)
        return saved

    def check(self, *layerings):
        return subprocess.run([sys.executable, CHECKER] + list(layerings), capture_output=True, text=True)

    @contextlib.contextmanager
    def planted(self, rel, text):
        """`rel` with `text` for the time of the block, then as it was."""
        old = read(self.source, rel)
        write(self.source, rel, text)
        try:
            yield
        finally:
            if old is None:
                os.remove(os.path.join(self.source, rel))
            else:
                write(self.source, rel, old)

    def plant(self, rel, text):
        """`rel` with `text` until the test ends."""
        context = self.planted(rel, text)
        context.__enter__()
        self.addCleanup(context.__exit__, None, None, None)

    def test_the_fixture_as_made_passes(self):
        result = self.check(self.configure())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_includes_of_libraries_not_depended_on_fail(self):
        layering = self.configure()
        # (file, its text, the fault's "file:line: includes <header>")
        cases = [
            ("base/base.cpp", '#include "base/base.h"\n#include "mid/mid.h"\n',
             "base/base.cpp:2: includes mid/mid.h of mid/"),
            # A sibling of the same level.
            ("mid/mid.cpp", '#include "side/side.h"\n', "mid/mid.cpp:1: includes side/side.h of side/"),
            # An area of the nested library that the other area does not link.
            ("core/alpha/alpha.h", '#pragma once\n#include "core/beta/beta.h"\n',
             "core/alpha/alpha.h:2: includes core/beta/beta.h of core/beta/"),
            ("side/side.cpp", '#include "side/side.h"\n#include "core/alpha/alpha.h"\n',
             "side/side.cpp:2: includes core/alpha/alpha.h of core/alpha/"),
            # A file in a platform subdirectory belongs to its library.
            ("base/posix/io.cpp", '#include "io.h"\n#include "side/side.h"\n',
             "base/posix/io.cpp:2: includes side/side.h of side/"),
            # A private link passes on no headers: top links hidden, hidden side.
            ("top/top.cpp", '#include "top/top.h"\n#include "side/side.h"\n',
             "top/top.cpp:2: includes side/side.h of side/"),
            # Spelled relative to the including file, or with angle brackets.
            ("mid/mid.cpp", '#include "../side/side.h"\n', "mid/mid.cpp:1: includes ../side/side.h of side/"),
            ("mid/mid.cpp", "#include <side/side.h>\n", "mid/mid.cpp:1: includes side/side.h of side/"),
            # Under a condition, and in a subdirectory of a program's directory.
            ("mid/mid.cpp", '#ifdef _WIN32\n#  include "side/side.h"\n#endif\n',
             "mid/mid.cpp:2: includes side/side.h of side/"),
            ("top/tool/main.cpp", '#include "side/side.h"\n', "top/tool/main.cpp:1: includes side/side.h of side/"),
        ]
        for rel, text, fault in cases:
            with self.subTest(rel=rel, fault=fault):
                with self.planted(rel, text):
                    result = self.check(layering)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertTrue(lines[0].startswith(fault), lines[0])
        self.assertEqual(self.check(layering).returncode, 0)

    def test_a_library_that_appears_is_checked_by_its_own_dependencies(self):
        self.plant("top/top.cpp", '#include "top/top.h"\n#include "late/late.h"\n')
        layering = self.configure(order=f"{ORDER};late")
        result = self.check(layering)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(),
                         ["top/top.cpp:2: includes late/late.h of late/ (late); top/ (top, top_tool) does not depend on it"])
        # late.h includes side/side.h, which late depends on: no fault of its own.
        self.plant("late/late.cpp", '#include "late/late.h"\n#include "mid/mid.h"\n')
        result = self.check(layering)
        self.assertIn("late/late.cpp:2: includes mid/mid.h of mid/ (mid); late/ (late) does not depend on it",
                      result.stdout.splitlines())

    def test_subdirectories_must_come_bottom_up(self):
        cases = [
            ("side;base;core;mid;hidden;top;winonly", "side/: side links base of base/, which the top CMakeLists.txt adds after side/"),
            ("base;core;side;hidden;top;mid;winonly", "top/: top links mid of mid/, which the top CMakeLists.txt adds after top/"),
        ]
        for order, fault in cases:
            with self.subTest(order=order):
                result = self.check(self.configure(order=order))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.splitlines(), [fault])

    def test_a_directory_one_platform_builds_is_checked_with_that_platforms_layering(self):
        self.plant("winonly/win32/shim.cpp", '#include "base/base.h"\n#include "side/side.h"\n')
        native = self.configure()
        windows = self.configure(windows=True)
        result = self.check(native)
        self.assertEqual(result.returncode, 0)
        self.assertIn("winonly/ makes no target in this build", result.stderr)
        for layerings in ([windows], [native, windows]):
            with self.subTest(layerings=len(layerings)):
                result = self.check(*layerings)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)
                self.assertTrue(result.stdout.startswith("winonly/win32/shim.cpp:2: includes side/side.h of side/"))

    def test_a_link_the_check_cannot_follow_fails(self):
        result = self.check(self.configure(genex=True))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(),
                         ["top/: top_tool links $<$<BOOL:1>:side>, which this check cannot follow; "
                          "name the library plainly (an if() around the call)"])

    def test_an_unreadable_layering_is_bad_usage(self):
        missing = os.path.join(self.temp, "none.txt")
        self.assertEqual(self.check(missing).returncode, 2)
        self.assertEqual(self.check().returncode, 2)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        CMAKE = sys.argv.pop(1)
    unittest.main()
