#!/usr/bin/env python3
"""Fails when one of our folders reaches a folder it must not: by an include in any form
("folder/x.h", <folder/x.h>, or a relative path that lands in the folder) or through the
CMake link graph (a target of the folder linked directly, or reached through other targets).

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
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)
DEFINES = {"crv_library", "add_library", "add_executable", "qt_add_executable"}


# (who, what it must not reach, why); "*" is every folder of ours. ARCHITECTURE.md lists the same.
RULES = [
    ("corvane_vault", "*", "corvane_vault is self-contained and reaches nothing of ours"),
    ("base", "*", "base is the ground library and reaches nothing of ours"),
    ("*", "app", "no library reaches app, the executable's start-up"),
    ("vault", "engine", "vault does not reach engine"),
    ("vault", "tray", "vault does not reach tray"),
    ("vault", "controllers", "vault does not reach controllers"),
    ("vault", "vault_ui", "vault does not reach vault_ui, the window's side of it"),
    ("rclone", "engine", "rclone does not reach engine"),
    ("jobs", "engine", "jobs does not reach engine"),
    ("ftp", "engine", "ftp does not reach engine"),
    ("rclone", "tray", "rclone does not reach tray"),
    ("vault_ui", "engine", "vault_ui does not reach engine"),
    ("preview", "engine", "preview does not reach engine"),
    ("controllers", "engine", "controllers does not reach engine"),
    ("tray", "engine", "tray does not reach engine; it talks to it through its command interface"),
]


def forbidden(src, dst, ours):
    """The reason src may not reach dst, or None."""
    if src == dst:
        return None
    for who, what, why in RULES:
        if who in (src, "*") and what in (dst, "*"):
            return why
    return None


def include_target(root, path, name, ours):
    """The folder of ours an include names, or None."""
    parts = name.replace("\\", "/").split("/")
    if len(parts) > 1 and parts[0] in ours:
        return parts[0]
    # A relative include: where it lands from the including file.
    here = os.path.normpath(os.path.join(os.path.dirname(path), name))
    rel = os.path.relpath(here, root).split(os.sep)
    if len(rel) > 1 and rel[0] in ours:
        return rel[0]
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
    links = []  # (folder, file, line, from target, to target)
    for folder in ours:
        for path in walk(os.path.join(root, folder), lambda n: n == "CMakeLists.txt"):
            with open(path, encoding="utf-8") as f:
                calls = list(cmake_calls(f.read()))
            for command, args, line in calls:
                if command in DEFINES and args:
                    owner[args[0]] = folder
                if command == "crv_library" and args:
                    for key in ("LIBS", "PRIVATE_LIBS"):
                        if key in args:
                            rest = args[args.index(key) + 1:]
                            rest = rest[:next((i for i, a in enumerate(rest) if a.isupper() and a.endswith("LIBS")), len(rest))]
                            links += [(folder, path, line, args[0], t) for t in rest]
                elif command == "target_link_libraries" and args:
                    links += [(folder, path, line, args[0], t) for t in args[1:]
                              if t not in ("PUBLIC", "PRIVATE", "INTERFACE")]
        for path in walk(os.path.join(root, folder), lambda n: n.endswith(SOURCE_ENDINGS)):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                dst = include_target(root, path, m.group(1) or m.group(2), ours)
                why = forbidden(folder, dst, ours) if dst else None
                if why:
                    found.append("%s:%d: includes %s/: %s" % (
                        os.path.relpath(path, root), text.count("\n", 0, m.start()) + 1, dst, why))
    # Every target a link reaches, directly or through the targets it links.
    graph = {}
    for _, _, _, src, dst in links:
        graph.setdefault(src, []).append(dst)
    for folder, path, line, src, target in links:
        seen, todo, reached = set(), [target], []
        while todo:
            t = todo.pop()
            if t in seen:
                continue
            seen.add(t)
            reached.append(t)
            todo += graph.get(t, [])
        for t in reached:
            dst = owner.get(t)
            why = forbidden(folder, dst, ours) if dst else None
            if why:
                via = "" if t == target else " through %s" % target
                found.append("%s:%d: links %s of %s/%s: %s" % (os.path.relpath(path, root), line, t, dst, via, why))
                break
    return found


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def self_check():
    folders = ["base", "corvane_vault", "vault", "vault_ui", "rclone", "jobs", "ftp", "engine", "tray",
               "controllers", "preview", "app"]
    # Each crossing the rules name, as an include and as a link.
    crossings = [("corvane_vault", "base"), ("corvane_vault", "app"), ("base", "rclone"), ("base", "app"),
                 ("vault", "engine"), ("vault", "tray"), ("vault", "controllers"), ("vault", "vault_ui"),
                 ("vault", "app"), ("rclone", "engine"), ("rclone", "tray"), ("jobs", "engine"),
                 ("ftp", "engine"), ("vault_ui", "engine"), ("preview", "engine"), ("controllers", "engine"),
                 ("tray", "engine"), ("tray", "app"), ("engine", "app"), ("controllers", "app")]
    allowed = [("vault", "corvane_vault"), ("vault", "base"), ("vault", "jobs"), ("engine", "rclone"),
               ("engine", "tray"), ("engine", "vault_ui"), ("vault_ui", "vault"), ("tray", "base"),
               ("app", "engine"), ("app", "base"), ("rclone", "base")]
    # Every form an include can take.
    forms = ['#include "%s/x.h"\n', '#include <%s/x.h>\n', '#include "../../%s/x.h"\n', '# include "%s/sub/y.h"\n']
    failures = []
    roots = []

    def tree(edges, how, form=forms[0]):
        root = tempfile.mkdtemp(prefix="layers-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        roots.append(root)
        for d in folders:
            libs = " ".join("crv_" + dst for src, dst in edges if src == d and how == "link")
            write(root, d + "/CMakeLists.txt",
                  "# a (comment) with crv_%s\ncrv_library(crv_%s\n  SOURCES a.cpp\n  LIBS Qt6::Core %s)\n"
                  % (folders[0] if d != folders[0] else folders[1], d, libs))
            incs = "".join(form % dst for src, dst in edges if src == d and how == "include")
            write(root, d + "/sub/a.cpp", '#include <vector>\n#include "a.h"\n#include "../sub/b.h"\n' + incs)
        write(root, "tests/engine/t.cpp", '#include "app/x.h"\n')  # tests are no library
        return root

    for how in ("include", "link"):
        clean = check(tree(allowed, how))
        if clean:
            failures.append("allowed %ss were refused: %s" % (how, clean))
        for src, dst in crossings:
            for form in (forms if how == "include" else forms[:1]):
                found = check(tree(allowed + [(src, dst)], how, form))
                # A link is also found where other folders reach src's target.
                if (not any(f.startswith(src + "/") for f in found) or (how == "include" and len(found) != 1)
                        or any(" %s/" % dst not in f for f in found)):
                    failures.append("%s %r %s -> %s: expected it found, got %s" % (how, form, src, dst, found))
    # A link that reaches a forbidden folder through another target, also as PRIVATE_LIBS.
    root = tree([], "link")
    write(root, "controllers/CMakeLists.txt", "crv_library(crv_controllers SOURCES a.cpp PRIVATE_LIBS crv_glue)\n")
    write(root, "rclone/CMakeLists.txt", "crv_library(crv_glue SOURCES a.cpp)\n"
          "target_link_libraries(crv_glue PUBLIC crv_engine)\n")
    found = check(root)
    if len(found) != 2 or not any("through crv_glue" in f for f in found):
        failures.append("link through another target: expected two findings, got %s" % found)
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
