#!/usr/bin/env python3
"""Fails when one of our folders reaches a folder it must not, by an
#include "folder/..." line or by linking a library target of that folder.

    check_layers.py <source root>      check the tree
    check_layers.py --self-check       show that every rule catches its crossing
"""
import os
import re
import shutil
import sys
import tempfile

# Top-level folders that are not libraries of ours.
NOT_OURS = {"tests", "bench", "cmake", "scripts", "resources", "qml", "build"}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.M)
DEFINES = {"crv_library", "add_library", "add_executable", "qt_add_executable"}


def forbidden(src, dst, ours):
    """The reason src may not reach dst, or None."""
    if src == dst:
        return None
    if src == "corvane_vault":
        return "corvane_vault is self-contained and reaches nothing of ours"
    if src == "base":
        return "base is the ground library and reaches nothing of ours"
    if dst == "app":
        return "no library reaches app, the executable's start-up"
    if src == "vault" and dst in ("engine", "tray", "controllers"):
        return "vault does not reach " + dst
    if src in ("rclone", "jobs", "ftp") and dst == "engine":
        return src + " does not reach engine"
    return None


def our_folders(root):
    return sorted(
        d for d in os.listdir(root)
        if d not in NOT_OURS and not d.startswith(".") and os.path.isfile(os.path.join(root, d, "CMakeLists.txt")))


def walk(folder_path, wanted):
    for base, dirs, files in os.walk(folder_path):
        dirs.sort()
        for name in sorted(files):
            if wanted(name):
                yield os.path.join(base, name)


def cmake_calls(text):
    """(command, [arguments], line) of each call in a CMake file."""
    text = re.sub(r'#[^\n]*', "", re.sub(r'"(?:\\.|[^"\\])*"', lambda m: re.sub(r'[^\n]', " ", m.group()), text))
    for m in re.finditer(r'\b([A-Za-z_][A-Za-z0-9_]*)\s*\(', text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield m.group(1).lower(), text[m.end():i - 1].split(), text.count("\n", 0, m.start()) + 1


def check(root):
    ours = our_folders(root)
    found = []
    owner = {}  # target -> folder
    links = []  # (folder, file, line, target)
    for folder in ours:
        for path in walk(os.path.join(root, folder), lambda n: n == "CMakeLists.txt"):
            with open(path, encoding="utf-8") as f:
                calls = list(cmake_calls(f.read()))
            for command, args, line in calls:
                if command in DEFINES and args:
                    owner[args[0]] = folder
                if command == "crv_library" and "LIBS" in args:
                    links += [(folder, path, line, t) for t in args[args.index("LIBS") + 1:]]
                elif command == "target_link_libraries":
                    links += [(folder, path, line, t) for t in args[1:]]
        for path in walk(os.path.join(root, folder), lambda n: n.endswith(SOURCE_ENDINGS)):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                dst = m.group(1)
                why = forbidden(folder, dst, ours) if dst in ours else None
                if why:
                    found.append("%s:%d: includes %s/: %s" % (
                        os.path.relpath(path, root), text.count("\n", 0, m.start()) + 1, dst, why))
    for folder, path, line, target in links:
        dst = owner.get(target)
        why = forbidden(folder, dst, ours) if dst else None
        if why:
            found.append("%s:%d: links %s of %s/: %s" % (os.path.relpath(path, root), line, target, dst, why))
    return found


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def self_check():
    folders = ["base", "corvane_vault", "vault", "rclone", "jobs", "ftp", "engine", "tray", "controllers", "app"]
    # Each crossing the rules name, as an include and as a link.
    crossings = [("corvane_vault", "base"), ("corvane_vault", "app"), ("base", "rclone"), ("base", "app"),
                 ("vault", "engine"), ("vault", "tray"), ("vault", "controllers"), ("vault", "app"),
                 ("rclone", "engine"), ("jobs", "engine"), ("ftp", "engine"), ("tray", "app"),
                 ("engine", "app"), ("controllers", "app")]
    allowed = [("vault", "corvane_vault"), ("vault", "base"), ("vault", "jobs"), ("engine", "rclone"),
               ("engine", "tray"), ("tray", "base"), ("app", "engine"), ("app", "base"), ("rclone", "base")]
    failures = []
    roots = []

    def tree(edges, how):
        root = tempfile.mkdtemp(prefix="layers-")
        roots.append(root)
        for d in folders:
            libs = " ".join("crv_" + dst for src, dst in edges if src == d and how == "link")
            write(root, d + "/CMakeLists.txt",
                  "# a (comment) with crv_%s\ncrv_library(crv_%s\n  SOURCES a.cpp\n  LIBS Qt6::Core %s)\n"
                  % (folders[0] if d != folders[0] else folders[1], d, libs))
            incs = "".join('#include "%s/x.h"\n' % dst for src, dst in edges if src == d and how == "include")
            write(root, d + "/sub/a.cpp", '#include <vector>\n' + incs)
        write(root, "tests/engine/t.cpp", '#include "app/x.h"\n')  # tests are no library
        return root

    for how in ("include", "link"):
        clean = check(tree(allowed, how))
        if clean:
            failures.append("allowed %ss were refused: %s" % (how, clean))
        for src, dst in crossings:
            found = check(tree(allowed + [(src, dst)], how))
            if len(found) != 1 or not found[0].startswith(src + "/"):
                failures.append("%s %s -> %s: expected one finding, got %s" % (how, src, dst, found))
    # The crossings this tree once had.
    root = tree([], "include")
    write(root, "corvane_vault/detail/text.cpp", '#include "app/json_truthy.h"\n')
    write(root, "rclone/transfer.cpp", '#include "app/tray_animation.h"\n')
    write(root, "jobs/CMakeLists.txt", "crv_library(crv_jobs SOURCES a.cpp LIBS crv_app crv_rclone)\n")
    write(root, "tray/CMakeLists.txt",
          "crv_library(crv_tray_ui SOURCES a.cpp)\ntarget_link_libraries(crv_tray_ui PUBLIC crv_app)\n")
    found = check(root)
    if len(found) != 4:
        failures.append("old crossings: expected four findings, got %s" % found)
    for r in roots:
        shutil.rmtree(r, ignore_errors=True)
    for f in failures:
        print("self-check: " + f)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-check"]:
        return self_check()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = check(argv[1])
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
