#!/usr/bin/env python3
"""Checks that every include follows the layering the build states.

    scripts/check_layering.py build/debug/layering.txt [build/win32/layering.txt ...]

The layering files are written by CMake at configure time
(krt_write_layering in cmake/layering.cmake): the targets each CMakeLists.txt
makes and what they link. Every library spells its headers from the source
root ("archive/archive.h"), so the compiler cannot tell an include of a
library a target depends on from one it does not; this check can:

  * A file belongs to the nearest directory above it with a CMakeLists.txt
    (platform/posix/file.cpp belongs to platform/); so does a header.
  * A file may include the headers of its own directory and those of every
    target the targets of its directory link, followed as CMake passes
    include paths on: through what each dependency passes to its dependents
    (PUBLIC and INTERFACE), not through what it links privately.
  * In every directory, the subdirectories are read bottom up: no target of
    one may link a target of a later sibling (the top CMakeLists.txt lists
    the subsystems in their layering order).

Several layering files (one per configured build, e.g. native and Windows)
are read together: a directory whose targets only one platform makes is
checked with that platform's. A directory with a CMakeLists.txt but no
target in any of them is not checked and is named on standard error.

Exit status 0 when every include and the order are right, 1 with one line
per fault otherwise, 2 on bad usage.
"""

import os
import re
import sys

SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".rc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Layering:
    def __init__(self):
        self.source = None
        self.binaries = set()
        self.target_dir = {}      # target -> directory (relative, "." for the root)
        self.link = {}            # target -> its own link libraries
        self.usage = {}           # target -> what it passes on for headers
        self.link_only = {}       # target -> what it passes on for linking only
        self.children = {}        # directory -> subdirectories in the order read
        self.dirs = set()
        self.unread = []          # (target, generator expression) not followed

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                fields = line.rstrip("\n").split("\t")
                kind = fields[0]
                if kind == "source":
                    if self.source is not None and os.path.realpath(fields[1]) != self.source:
                        raise ValueError(f"{path}: source root {fields[1]} is not {self.source}")
                    self.source = os.path.realpath(fields[1])
                elif kind == "binary":
                    self.binaries.add(os.path.realpath(fields[1]))
                elif kind == "directory":
                    directory, parent = fields[1], fields[2]
                    if directory not in self.dirs:
                        self.dirs.add(directory)
                        if parent:
                            self.children.setdefault(parent, []).append(directory)
                elif kind == "target":
                    name, directory = fields[1], fields[3]
                    self.target_dir[name] = directory
                    for table in (self.link, self.usage, self.link_only):
                        table.setdefault(name, set())
                elif kind == "unread":
                    self.unread.append((fields[1], fields[2]))
                elif kind in ("link", "usage", "linkonly"):
                    table = {"link": self.link, "usage": self.usage, "linkonly": self.link_only}[kind]
                    table.setdefault(fields[1], set()).add(fields[2])
                elif line.strip():
                    raise ValueError(f"{path}:{number}: unknown record '{kind}'")
        if self.source is None:
            raise ValueError(f"{path}: no source root")

    def visible_targets(self, target):
        """The targets whose headers the sources of `target` may include."""
        seen = {target}
        pending = list(self.link.get(target, ())) + list(self.usage.get(target, ()))
        while pending:
            name = pending.pop()
            if name in seen or name not in self.target_dir:
                continue
            seen.add(name)
            pending.extend(self.usage.get(name, ()))
        return seen

    def directory_targets(self):
        table = {}
        for name, directory in self.target_dir.items():
            table.setdefault(directory, []).append(name)
        return table


def owner(path_rel, dirs_with_lists):
    """The nearest directory above `path_rel` that has a CMakeLists.txt."""
    directory = os.path.dirname(path_rel) or "."
    while True:
        if directory in dirs_with_lists:
            return directory
        if directory == ".":
            return None
        directory = os.path.dirname(directory) or "."


def walk(layering):
    """(directory, file names) of the source tree, outside build trees."""
    for top, dirs, files in os.walk(layering.source):
        at_root = os.path.realpath(top) == layering.source
        dirs[:] = sorted(
            d for d in dirs
            if not d.startswith(".")
            and os.path.realpath(os.path.join(top, d)) not in layering.binaries
            and not os.path.exists(os.path.join(top, d, "CMakeCache.txt"))
            # The presets' build trees and the wine prefixes.
            and not (at_root and d == "build"))
        yield os.path.relpath(top, layering.source), sorted(files)


def resolve(layering, including_rel, quote, spelled):
    """The project file an include names, as the compiler would find it with
    the source root as the include path, or None for anything else (system
    and third-party headers, generated files)."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(os.path.dirname(including_rel), spelled))
    candidates.append(spelled)
    for candidate in candidates:
        normal = os.path.normpath(candidate)
        if normal.startswith(".."):
            continue
        if os.path.isfile(os.path.join(layering.source, normal)):
            return normal
    return None


def check(layering, out, notes):
    """Writes every fault to `out`, one a line, and returns them."""
    faults = []
    by_dir = layering.directory_targets()
    allowed = {}
    for directory, targets in by_dir.items():
        dirs = {directory}
        for target in targets:
            dirs.update(layering.target_dir[t] for t in layering.visible_targets(target))
        allowed[directory] = dirs

    files = []
    with_lists = set()
    for directory, names in walk(layering):
        if "CMakeLists.txt" in names:
            with_lists.add(directory)
        files.extend(os.path.normpath(os.path.join(directory, n)) for n in names
                     if os.path.splitext(n)[1] in SOURCE_SUFFIXES)
    unchecked = set()
    for rel in files:
        mine = owner(rel, with_lists)
        if mine is None:
            continue
        if mine not in allowed:
            unchecked.add(mine)
            continue
        with open(os.path.join(layering.source, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target_file = resolve(layering, rel, match.group(1), match.group(2))
                if target_file is None:
                    continue
                theirs = owner(target_file, with_lists)
                if theirs is None or theirs == mine or theirs in allowed[mine]:
                    continue
                what = (f"{theirs}/ ({', '.join(sorted(by_dir[theirs]))})" if theirs in by_dir
                        else f"{theirs}/, which makes no target in this build")
                faults.append(f"{rel}:{number}: includes {match.group(2)} of {what}; "
                              f"{mine}/ ({', '.join(sorted(by_dir[mine]))}) does not depend on it")

    faults.extend(order_faults(layering))
    for target, expression in sorted(set(layering.unread)):
        faults.append(f"{layering.target_dir.get(target, '?')}/: {target} links {expression}, which this "
                      f"check cannot follow; name the library plainly (an if() around the call)")
    for directory in sorted(unchecked):
        notes.write(f"check_layering: {directory}/ makes no target in this build; its includes are not checked\n")
    for fault in faults:
        out.write(fault + "\n")
    return faults


def order_faults(layering):
    """Targets that link a target of a later sibling directory."""
    faults = []

    def subtree(directory):
        result = {directory}
        for child in layering.children.get(directory, ()):
            result |= subtree(child)
        return result

    by_dir = layering.directory_targets()
    for parent, children in layering.children.items():
        trees = [subtree(child) for child in children]
        for i, earlier in enumerate(children):
            for target in sorted(t for d in trees[i] for t in by_dir.get(d, ())):
                deps = layering.link[target] | layering.usage[target] | layering.link_only[target]
                for dep in sorted(deps):
                    dep_dir = layering.target_dir.get(dep)
                    for j in range(i + 1, len(children)):
                        if dep_dir in trees[j]:
                            where = "the top CMakeLists.txt" if parent == "." else f"{parent}/CMakeLists.txt"
                            faults.append(f"{layering.target_dir[target]}/: {target} links {dep} of "
                                          f"{dep_dir}/, which {where} adds after {earlier}/")
    return faults


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        sys.stderr.write(__doc__)
        return 2
    layering = Layering()
    try:
        for path in argv[1:]:
            layering.read(path)
    except (OSError, ValueError, IndexError) as error:
        sys.stderr.write(f"check_layering: {error}\n")
        return 2
    faults = check(layering, sys.stdout, sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
