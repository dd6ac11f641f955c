#!/usr/bin/env python3
"""Fails when one of our folders reaches a folder it must not: by an include in any form
("folder/x.h", <folder/x.h>, a path with "..", a relative path that lands in the folder, a line
split by a backslash or broken by a comment) or through the CMake build (a target of the folder
linked directly or reached through other targets, a file of another folder compiled in, an include
path widened), read from every CMakeLists.txt of our folders and the top-level one.

The compiler already refuses an include of a folder a library does not build on (each library
sees only its own folder and those of what it links, cmake/CrvCommon.cmake); this check covers
what it cannot see: relative paths, the rules between folders that do link, sources at the root.

    check_layers.py <source root>                  check the tree
    check_layers.py --self-check                   show that every rule catches its crossing
    check_layers.py --compiler <root> <build dir>  show that the compiler, given each library's
                                                   include paths, finds no folder a rule forbids, and
                                                   that no unit's own compile command (whatever CMake
                                                   form wrote it) names a source folder not its own

An included file of ours is read too, whatever its ending (a .tpp, a .def), under its folder's rules.
"""
import json
import os
import posixpath
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

# Top-level folders that are not libraries of ours.
NOT_OURS = {"tests", "bench", "cmake", "scripts", "resources", "qml", "build", "fuzz"}
SOURCE_ENDINGS = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".cpp", ".cc", ".cxx", ".c")
CMAKE_FILES = ("CMakeLists.txt", ".cmake")
DIRECTIVE = re.compile(r'^[ \t]*(?:#|%:)[ \t]*(include|include_next|import)\b[ \t]*(.*)$', re.M)
DEFINES = {"crv_library", "add_library", "add_executable", "qt_add_executable", "qt_add_library"}
TARGET_KEYWORDS = {"STATIC", "SHARED", "OBJECT", "MODULE", "INTERFACE", "EXCLUDE_FROM_ALL", "ALIAS", "IMPORTED",
                   "GLOBAL", "WIN32", "MACOSX_BUNDLE", "MANUAL_FINALIZATION", "PUBLIC", "PRIVATE", "BEFORE",
                   "AFTER", "SYSTEM", "FILE_SET", "TYPE", "BASE_DIRS", "FILES", "HEADERS", "LINK_PUBLIC",
                   "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}
OUTSIDE = "(outside the library folders)"


# (who, what it must not reach, why); "*" is every folder of ours. ARCHITECTURE.md lists the same.
RULES = [
    ("corvane_vault", "*", "corvane_vault is self-contained and reaches nothing of ours"),
    ("base", "*", "base is the ground library and reaches nothing of ours"),
    ("*", "app", "no library reaches app, the executable's start-up"),
    ("*", OUTSIDE, "a library reaches only library folders, never the source root, tests/ or the like"),
    ("vault", "engine", "vault does not reach engine"),
    ("vault", "tray", "vault does not reach tray"),
    ("vault", "controllers", "vault does not reach controllers"),
    ("vault", "vault_ui", "vault does not reach vault_ui, the window's side of it"),
    ("rclone", "engine", "rclone does not reach engine"),
    ("jobs", "engine", "jobs does not reach engine"),
    ("ftp", "engine", "ftp does not reach engine"),
    ("rclone", "tray", "rclone does not reach tray"),
    ("vault_ui", "engine", "vault_ui does not reach engine"),
    ("vault_ui", "controllers", "vault_ui does not reach controllers"),
    ("preview", "engine", "preview does not reach engine"),
    ("controllers", "engine", "controllers does not reach engine"),
    ("tray", "engine", "tray does not reach engine; it talks to it through its command interface"),
]


def forbidden(src, dst):
    """The reason src may not reach dst, or None."""
    if src == dst:
        return None
    for who, what, why in RULES:
        if who in (src, "*") and (what == dst or (what == "*" and dst != OUTSIDE)):
            return why
    return None


def our_folders(root):
    return sorted(
        d for d in os.listdir(root)
        if d not in NOT_OURS and not d.startswith((".", "build"))
        and os.path.isfile(os.path.join(root, d, "CMakeLists.txt")))


def walk(folder_path, wanted):
    for base, dirs, files in os.walk(folder_path):
        dirs.sort()
        for name in sorted(files):
            if wanted(name):
                yield os.path.join(base, name)


def preprocess(text):
    """The text as the compiler's first phases see it: lines split by a backslash joined, comments
    replaced by a space (strings and characters kept). Also the original line of every character."""
    out, lines = [], []
    line, i, n = 1, 0, len(text)
    state = None  # None, "//", "/*", '"', "'"
    while i < n:
        c = text[i]
        if c == "\\" and text.startswith("\n", i + 1) or text.startswith("\\\r\n", i):
            i += 2 if text[i + 1] == "\n" else 3
            line += 1
            continue
        if state is None:
            if text.startswith("//", i):
                state, i = "//", i + 2
                continue
            if text.startswith("/*", i):
                state, i = "/*", i + 2
                out.append(" ")
                lines.append(line)
                continue
            raw = re.compile(r'R"([^()\\\s]{0,16})\(').match(text, i) if c == "R" else None
            if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
                end = text.find(")" + raw.group(1) + '"', raw.end())
                end = n if end < 0 else end + len(raw.group(1)) + 2
                for ch in text[i:end]:
                    out.append(ch)
                    lines.append(line)
                    line += ch == "\n"
                i = end
                continue
            if c == '"' or (c == "'" and not (i and text[i - 1].isdigit())):
                state = c
        elif state == "//":
            if c != "\n":
                i += 1
                continue
            state = None
        elif state == "/*":
            if text.startswith("*/", i):
                state, i = None, i + 2
                continue
            if c == "\n":
                line += 1
            i += 1
            continue
        elif c == "\\":
            out.append(text[i:i + 2])
            lines += [line, line]
            i += 2
            continue
        elif c == state or c == "\n":
            state = None
        out.append(c)
        lines.append(line)
        if c == "\n":
            line += 1
        i += 1
    return "".join(out), lines


def includes(text):
    """(line, quoted, name) of each include; name None for an include through a macro."""
    clean, lines = preprocess(text)
    for m in DIRECTIVE.finditer(clean):
        rest = m.group(2).strip()
        at = lines[m.start()] if m.start() < len(lines) else 1
        q = re.match(r'"([^"]*)"|<([^>]*)>', rest)
        if q:
            yield at, q.group(1) is not None, q.group(1) if q.group(1) is not None else q.group(2)
        elif rest:
            yield at, False, None


def landing(root, ours, path):
    """The folder of ours a path of the tree lies in, OUTSIDE when it lies elsewhere in the tree
    (the root itself, tests/ ...), None when it is not in the tree."""
    rel = os.path.relpath(path, root)
    if rel == os.curdir or rel.startswith(os.pardir):
        return None
    first = rel.split(os.sep)[0]
    if first in ours:
        return first
    return OUTSIDE


def include_target(root, path, quoted, name, ours):
    """The folder an include reaches (or OUTSIDE), None for one outside the tree."""
    name = name.replace("\\", "/")
    here = os.path.normpath(os.path.join(os.path.dirname(path), name))
    # A quoted name is looked up beside the including file first.
    if quoted and (os.path.isfile(here) or name.startswith(("./", "../"))):
        return landing(root, ours, here)
    norm = posixpath.normpath(name)
    if norm.startswith("../"):
        return landing(root, ours, here) if quoted else None
    first = norm.split("/")[0]
    if first in ours and "/" in norm:
        return first
    # From the include path (the root, for tests and benchmarks): a header there is no folder's.
    full = os.path.join(root, norm)
    if os.path.exists(full) and not os.path.isdir(full):
        return landing(root, ours, full)
    return None


def included_file(root, path, quoted, name):
    """The file of the tree an include names, looked up beside the includer, then from the root."""
    name = name.replace("\\", "/")
    for base in ([os.path.dirname(path)] if quoted else []) + [root]:
        full = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(full) and not os.path.relpath(full, root).startswith(os.pardir):
            return full
    return None


def cmake_calls(text):
    """(command, [arguments], line) of each call in a CMake file, comments left out."""
    # Bracket comments and arguments, quoted arguments, then line comments.
    text = re.sub(r'#\[(=*)\[.*?\]\1\]', lambda m: re.sub(r'[^\n]', " ", m.group()), text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\])*"|#[^\n]*',
                  lambda m: m.group() if m.group().startswith('"') else "", text, flags=re.S)
    for m in re.finditer(r'^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(', text, re.M):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == '"':
                j = re.compile(r'"(?:\\.|[^"\\])*"', re.S).match(text, i)
                i = j.end() if j else i + 1
                continue
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        args = [a[1:-1] if a.startswith('"') else a
                for a in re.findall(r'"(?:\\.|[^"\\])*"|[^\s"]+', text[m.end():i - 1], re.S)]
        yield m.group(1).lower(), args, text.count("\n", 0, m.start()) + 1


def cmake_path(root, cmake_file, arg):
    """A source or folder argument as a path of the tree, None when it cannot be read."""
    here = os.path.dirname(cmake_file)
    for var, value in (("CMAKE_SOURCE_DIR", root), ("PROJECT_SOURCE_DIR", root), ("CMAKE_CURRENT_SOURCE_DIR", here),
                       ("CMAKE_CURRENT_LIST_DIR", here), ("CMAKE_HOME_DIRECTORY", root)):
        arg = arg.replace("${%s}" % var, value)
    if "$" in arg or arg in TARGET_KEYWORDS:
        return None
    return os.path.normpath(arg if os.path.isabs(arg) else os.path.join(here, arg))


def names_in(arg):
    """Target names an argument may hold, generator expressions included."""
    return [t for t in re.split(r'[$<>:,;]+', arg) if t]


def read_cmake(root, ours):
    """Targets with their folders, and the links, sources and include paths of the build."""
    files = [(f, path) for f in ours for path in walk(os.path.join(root, f), lambda n: n.endswith(CMAKE_FILES))]
    top = os.path.join(root, "CMakeLists.txt")
    if os.path.isfile(top):
        files.append((None, top))
    owner = {}  # target -> folder
    libraries = set()  # the targets made by crv_library
    calls = []
    for folder, path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for command, args, line in cmake_calls(f.read()):
                if command in DEFINES and args and folder:
                    owner.setdefault(args[0], folder)
                    if command == "crv_library":
                        libraries.add(args[0])
                calls.append((folder, path, line, command, args))
    links, sources, widened = [], [], []  # (folder, file, line, target, other)
    for folder, path, line, command, args in calls:
        if not args:
            continue
        src = owner.get(args[0], folder)
        if command == "crv_library":
            sections, key = {}, None
            for a in args[1:]:
                if a in ("SOURCES", "LIBS", "PRIVATE_LIBS"):
                    key = a
                elif key:
                    sections.setdefault(key, []).append(a)
            links += [(src, path, line, args[0], a) for k in ("LIBS", "PRIVATE_LIBS") for a in sections.get(k, [])]
            sources += [(src, path, line, args[0], a) for a in sections.get("SOURCES", [])]
        elif command == "target_link_libraries":
            links += [(src, path, line, args[0], a) for a in args[1:]]
        elif command == "link_libraries" and folder:
            links += [(folder, path, line, "(every target of %s/)" % folder, a) for a in args]
        elif command == "target_sources" or command in DEFINES:
            sources += [(src, path, line, args[0], a) for a in args[1:]]
        elif command in ("target_include_directories", "include_directories"):
            target = args[0] if command == "target_include_directories" else "(every target here)"
            for a in args[1 if command == "target_include_directories" else 0:]:
                widened.append((src if command == "target_include_directories" else folder, path, line, target, a))
    return owner, links, sources, widened, libraries


def check(root):
    ours = our_folders(root)
    found = []
    for rel in sorted(os.listdir(root)):
        if rel.endswith(SOURCE_ENDINGS) and os.path.isfile(os.path.join(root, rel)):
            found.append("%s: a source at the source root belongs to no folder: move it into the folder that owns it"
                         % rel)
    todo = [(folder, path) for folder in ours
            for path in walk(os.path.join(root, folder), lambda n: n.endswith(SOURCE_ENDINGS))]
    read = {os.path.normpath(path) for _, path in todo}
    while todo:
        folder, path = todo.pop(0)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line, quoted, name in includes(text):
            where = "%s:%d" % (os.path.relpath(path, root), line)
            if name is None:
                found.append("%s: includes through a macro, which this check cannot follow: name the file" % where)
                continue
            dst = include_target(root, path, quoted, name, ours)
            why = forbidden(folder, dst) if dst else None
            if why:
                found.append("%s: includes %s%s: %s" % (where, dst, "" if dst == OUTSIDE else "/", why))
            # A file of ours with any ending (.tpp, .def ...) is read too, under its own folder's rules.
            nxt = included_file(root, path, quoted, name)
            if nxt and nxt not in read:
                read.add(nxt)
                lands = landing(root, ours, nxt)
                if lands in ours:
                    todo.append((lands, nxt))
    owner, links, sources, widened, _ = read_cmake(root, ours)
    graph = {}
    for _, _, _, target, other in links:
        for t in names_in(other):
            graph.setdefault(target, []).append(t)
    for folder, path, line, target, other in links + [s for s in sources if "TARGET_OBJECTS" in s[4]]:
        if not folder:
            continue
        for start in names_in(other):
            seen, todo, reached = set(), [start], []
            while todo:
                t = todo.pop()
                if t in seen:
                    continue
                seen.add(t)
                reached.append(t)
                todo += graph.get(t, [])
            for t in reached:
                dst = owner.get(t)
                why = forbidden(folder, dst) if dst else None
                if why:
                    via = "" if t == start else " through %s" % start
                    found.append("%s:%d: %s links %s of %s/%s: %s" % (os.path.relpath(path, root), line, target, t,
                                                                      dst, via, why))
                    break
    for folder, path, line, target, arg in sources:
        p = cmake_path(root, path, arg)
        dst = landing(root, ours, p) if p and folder else None
        why = forbidden(folder, dst) if dst else None
        if why:
            found.append("%s:%d: %s compiles %s: %s" % (os.path.relpath(path, root), line, target,
                                                        os.path.relpath(p, root), why))
    for folder, path, line, target, arg in widened:
        p = cmake_path(root, path, arg)
        if p is None:
            continue
        dst = landing(root, ours, p) if p != os.path.normpath(root) else "(the whole source root)"
        if dst and dst != folder:
            found.append("%s:%d: %s gets the include path %s: a library's include paths come from crv_library "
                         "(its own folder and what it links)" % (os.path.relpath(path, root), line, target, arg))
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
                 ("ftp", "engine"), ("vault_ui", "engine"), ("vault_ui", "controllers"), ("preview", "engine"),
                 ("controllers", "engine"), ("tray", "engine"), ("tray", "app"), ("engine", "app"),
                 ("controllers", "app")]
    allowed = [("vault", "corvane_vault"), ("vault", "base"), ("vault", "jobs"), ("engine", "rclone"),
               ("engine", "tray"), ("engine", "vault_ui"), ("vault_ui", "vault"), ("tray", "base"),
               ("app", "engine"), ("app", "base"), ("rclone", "base"), ("engine", "controllers")]
    # Every form an include can take.
    forms = ['#include "%s/x.h"\n', '#include <%s/x.h>\n', '#include "../../%s/x.h"\n', '# include "%s/sub/y.h"\n',
             '#include "vault_ui/../%s/x.h"\n', '#include <base/../%s/x.h>\n', '#include \\\n  "%s/x.h"\n',
             '#\\\ninclude "%s/x.h"\n', '#include /* why */ "%s/x.h"\n', '/* a */ # /* b */ include "%s/x.h"\n',
             '%%:include "%s/x.h"\n', '#include "./../../%s/x.h"\n']
    # Every form a link can take, in the folder's own CMakeLists.txt unless named.
    links = ['crv_library(crv_{src}\n  SOURCES a.cpp\n  LIBS Qt6::Core crv_{dst})\n',
             'crv_library(crv_{src} SOURCES a.cpp PRIVATE_LIBS crv_{dst})\n',
             'crv_library(crv_{src} SOURCES a.cpp)\ntarget_link_libraries(crv_{src} PRIVATE crv_{dst})\n',
             'crv_library(crv_{src} SOURCES a.cpp)\ntarget_link_libraries(crv_{src}\n  PUBLIC "$<LINK_ONLY:crv_{dst}>")\n',
             'crv_library(crv_{src} SOURCES a.cpp)\ntarget_sources(crv_{src} PRIVATE $<TARGET_OBJECTS:crv_{dst}>)\n',
             'crv_library(crv_{src} SOURCES a.cpp)\nlink_libraries(crv_{dst})\n',
             'crv_library(crv_{src} SOURCES a.cpp ../{dst}/a.cpp)\n',
             'crv_library(crv_{src} SOURCES a.cpp)\ntarget_sources(crv_{src} PRIVATE ${{CMAKE_SOURCE_DIR}}/{dst}/a.cpp)\n',
             'top:target_link_libraries(crv_{src} PUBLIC crv_{dst})\n',
             'top:target_sources(crv_{src} PRIVATE {dst}/sub/a.cpp)\n']
    failures = []
    roots = []

    def tree(edges, how, form=None):
        root = tempfile.mkdtemp(prefix="layers-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        roots.append(root)
        top = "# (a comment) with target_link_libraries(crv_vault crv_engine)\n"
        for d in folders:
            mine = [dst for src, dst in edges if src == d]
            cmake = "# a (comment) with crv_%s\n#[[ target_link_libraries(crv_%s crv_engine) ]]\n" % (
                folders[0] if d != folders[0] else folders[1], d)
            if how != "link" or not mine:
                cmake += "crv_library(crv_%s\n  SOURCES a.cpp\n  LIBS Qt6::Core)\n" % d
            for dst in mine if how == "link" else []:
                text = (form or links[0]).format(src=d, dst=dst)
                if text.startswith("top:"):
                    cmake += "crv_library(crv_%s SOURCES a.cpp)\n" % d
                    top += text[4:]
                else:
                    cmake += text
            write(root, d + "/CMakeLists.txt", cmake)
            incs = "".join((form or forms[0]) % dst for dst in mine if how == "include")
            write(root, d + "/sub/a.cpp", '#include <vector>\n#include "a.h"\n#include "../sub/b.h"\n'
                  '// #include "app/x.h"\n/*\n#include "app/y.h"\n*/\nconst char* s = "#include \\"app/z.h\\"";\n'
                  + incs)
            write(root, d + "/a.cpp", "")
            write(root, d + "/sub/b.h", "")
        write(root, "CMakeLists.txt", top + "foreach(dir IN LISTS CRV_FOLDERS)\n  add_subdirectory(${dir})\n"
              "endforeach()\n")
        write(root, "tests/engine/t.cpp", '#include "app/x.h"\n')  # tests are no library
        return root

    for how, all_forms in (("include", forms), ("link", links)):
        for form in all_forms:
            clean = check(tree(allowed, how, form))
            if clean:
                failures.append("allowed %ss were refused (%r): %s" % (how, form, clean))
        for src, dst in crossings:
            for form in all_forms:
                found = check(tree(allowed + [(src, dst)], how, form))
                # A link is also found where other folders reach src's target.
                if (not any(f.startswith(src + "/") or f.startswith("CMakeLists.txt") for f in found)
                        or (how == "include" and len(found) != 1)
                        or any(" %s/" % dst not in f and "/" + dst not in f for f in found)):
                    failures.append("%s %r %s -> %s: expected it found, got %s" % (how, form, src, dst, found))
    # A link that reaches a forbidden folder through another target, also as PRIVATE_LIBS.
    root = tree([], "link")
    write(root, "controllers/CMakeLists.txt", "crv_library(crv_controllers SOURCES a.cpp PRIVATE_LIBS crv_glue)\n")
    write(root, "rclone/CMakeLists.txt", "crv_library(crv_glue SOURCES a.cpp)\n"
          "target_link_libraries(crv_glue PUBLIC crv_engine)\n")
    found = check(root)
    if len(found) != 2 or not any("through crv_glue" in f for f in found):
        failures.append("link through another target: expected two findings, got %s" % found)
    # What lies outside every folder: a header at the source root, tests/, the root on the include path.
    root = tree([], "include")
    write(root, "shared.h", "")
    write(root, "vault/a.cpp", '#include "../shared.h"\n#include "shared.h"\n#include "tests/support/x.h"\n'
          '#include CRV_HEADER\n')
    write(root, "tests/support/x.h", "")
    write(root, "jobs/CMakeLists.txt", "crv_library(crv_jobs SOURCES a.cpp)\n"
          "target_include_directories(crv_jobs PUBLIC ${CMAKE_SOURCE_DIR})\n")
    write(root, "CMakeLists.txt", "include_directories(${CMAKE_SOURCE_DIR}/engine)\n")
    found = check(root)
    want = ["shared.h: a source at the source root", "vault/a.cpp:1: includes (outside", "vault/a.cpp:2: includes (out",
            "vault/a.cpp:3: includes (outside", "vault/a.cpp:4: includes through a macro",
            "jobs/CMakeLists.txt:2: crv_jobs gets the include path", "CMakeLists.txt:1: (every target here) gets"]
    if len(found) != len(want) or not all(any(f.startswith(w) for f in found) for w in want):
        failures.append("outside the folders: expected %d findings, got %s" % (len(want), found))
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
    # A file of any ending that an included file names is read too.
    root = tree([], "include")
    write(root, "vault/sub/a.cpp", '#include "impl.tpp"\n')
    write(root, "vault/sub/impl.tpp", '#include "../../engine/x.h"\n')
    write(root, "engine/x.h", "")
    found = check(root)
    if len(found) != 1 or not found[0].startswith("vault/sub/impl.tpp:1: includes engine/"):
        failures.append("an included .tpp: expected one finding, got %s" % found)
    # What the build really compiles with: every include folder of every unit, whatever CMake form
    # put it there (target_compile_options(-I...), set_property(... INCLUDE_DIRECTORIES ...),
    # set_source_files_properties, CMAKE_CXX_FLAGS, a response file ...).
    root = tree([], "include")
    build = os.path.join(root, "build")
    for f in ("vault", "base", "engine"):
        os.makedirs(os.path.join(build, "crv_include", f))
        os.symlink(os.path.join(root, f), os.path.join(build, "crv_include", f, f))
    os.makedirs(os.path.join(build, "vault", "crv_vault_autogen", "include"))
    write(build, "flags.rsp", "-isystem %s/engine\n" % root)
    ok = "-I%s/vault/crv_vault_autogen/include -I%s/crv_include/vault -I %s/crv_include/base -isystem /usr/include" % (
        build, build, build)
    forms = {"": 0, "-I%s/engine" % root: 1, "-I %s" % root: 1, "-iquote../engine": 1, "-idirafter=%s/app" % root: 1,
             "-I%s/crv_include/engine" % build: 1, "-include %s/engine/x.h" % root: 1, "@flags.rsp": 1,
             "-I%s/vault" % root: 0}
    for extra, want in forms.items():
        units = [{"directory": build, "file": root + "/vault/a.cpp",
                  "command": "/usr/bin/c++ %s %s -o vault/CMakeFiles/crv_vault.dir/a.cpp.o -c %s/vault/a.cpp" % (
                      ok, extra, root)},
                 {"directory": build, "file": root + "/tests/t.cpp",
                  "command": "/usr/bin/c++ -I%s -o tests/CMakeFiles/t.dir/t.cpp.o -c t.cpp" % root}]
        found = command_findings(root, build, units, {"crv_vault": "vault"}, folders)
        if len(found) != want:
            failures.append("compile command with %r: expected %d findings, got %s" % (extra, want, found))
    for r in roots:
        shutil.rmtree(r, ignore_errors=True)
    for f in failures:
        print("self-check: " + f)
    return 1 if failures else 0


INCLUDE_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter", "--include-directory", "-include", "-imacros")


def command_words(command, cwd):
    """A compile command's words, response files (@file) read in."""
    words = []
    for w in shlex.split(command):
        if w.startswith("@") and os.path.isfile(os.path.join(cwd, w[1:])):
            with open(os.path.join(cwd, w[1:]), encoding="utf-8", errors="replace") as f:
                words += shlex.split(f.read())
        else:
            words.append(w)
    return words


def include_paths(words):
    """(flag, path) of every include folder and forced include in a command's words."""
    out, i = [], 0
    while i < len(words):
        w = words[i]
        for flag in INCLUDE_FLAGS:
            if w == flag and i + 1 < len(words):
                out.append((flag, words[i + 1]))
                i += 1
                break
            if w.startswith(flag + "=") or (w.startswith(flag) and len(w) > len(flag) and flag in ("-I", "-isystem",
                                                                                                 "-iquote")):
                out.append((flag, w[len(flag):].lstrip("=")))
                break
        i += 1
    return out


def reached_by(root, build, path, ours):
    """The folders of ours an include folder lets a file reach: the folder it lies in when it lies in
    the sources, or the folders its links point to when it lies in the build tree (crv_include)."""
    real = os.path.realpath(path)
    build = os.path.realpath(build)
    if not (real + os.sep).startswith(build + os.sep):
        if real == os.path.realpath(root):
            return [("(the whole source root)", True)]
        dst = landing(os.path.realpath(root), ours, real)
        return [(dst, True)] if dst else []
    reached = []
    if os.path.isdir(real):
        for name in sorted(os.listdir(real)):
            link = os.path.join(real, name)
            if os.path.islink(link):
                dst = landing(os.path.realpath(root), ours, os.path.realpath(link))
                if dst:
                    reached.append((dst, False))
    return reached


def command_findings(root, build, commands, owner, ours):
    """Every translation unit of a library, with the include folders its own compile command names,
    whatever CMake form put them there: a source folder other than its own is a widened view, and a
    folder of links (crv_include) may only lead where the rules allow."""
    found, seen = [], set()
    for c in commands:
        m = re.search(r'CMakeFiles/([^/]+)\.dir/', c.get("output", "") or c.get("command", ""))
        folder = owner.get(m.group(1)) if m else None
        if not folder:
            continue
        cwd = c.get("directory", build)
        words = command_words(c["command"], cwd) if "command" in c else list(c.get("arguments", []))
        unit = os.path.relpath(c.get("file", "?"), root)
        for flag, arg in include_paths(words):
            path = arg if os.path.isabs(arg) else os.path.join(cwd, arg)
            if (m.group(1), flag, os.path.normpath(path)) in seen:
                continue  # named once per target, at its first unit
            seen.add((m.group(1), flag, os.path.normpath(path)))
            if flag in ("-include", "-imacros"):
                dst = landing(os.path.realpath(root), ours, os.path.realpath(path))
                why = forbidden(folder, dst) if dst else None
                if why:
                    found.append("%s (%s): %s %s: %s" % (unit, m.group(1), flag, arg, why))
                continue
            for dst, direct in reached_by(root, build, path, ours):
                why = forbidden(folder, dst)
                if direct and dst != folder:
                    found.append("%s (%s): the include path %s %s opens %s%s: a library's include paths come from "
                                 "crv_library (its own folder and what it links)" % (
                                     unit, m.group(1), flag, arg, dst, "" if dst == OUTSIDE else "/"))
                elif why:
                    found.append("%s (%s): the include path %s %s leads to %s/: %s" % (unit, m.group(1), flag, arg,
                                                                                     dst, why))
    return list(dict.fromkeys(found))


def compiler_check(root, build):
    """Compiles, with each library's own flags, a file that asks whether a header of every folder
    can be found; a folder a rule forbids must not be."""
    ours = our_folders(root)
    owner, _, _, _, libraries = read_cmake(root, ours)
    header = {}
    for f in ours:
        header[f] = next((os.path.relpath(p, root) for p in walk(os.path.join(root, f), lambda n: n.endswith(".h"))),
                         None)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    flags = {}
    for c in commands:
        m = re.search(r'CMakeFiles/([^/]+)\.dir/', c.get("output", "") or c.get("command", ""))
        if not m or m.group(1) not in libraries or m.group(1) in flags:
            continue
        words = shlex.split(c["command"])
        at = next((i for i, w in enumerate(words)
                   if re.fullmatch(r'(?:c\+\+|g\+\+|clang\+\+|gcc|clang|cc)(?:-\d+)?', os.path.basename(w))), None)
        if at is None:
            continue
        kept, i = [words[at]], at + 1
        while i < len(words):
            w = words[i]
            if w in ("-I", "-isystem", "-iquote", "-D"):
                kept += words[i:i + 2]
                i += 1
            elif w.startswith(("-I", "-isystem", "-iquote", "-std=", "-D")):
                kept.append(w)
            i += 1
        flags[m.group(1)] = (kept, c.get("directory", build))
    found = command_findings(root, build, commands, owner, ours)
    if not flags:
        return ["%s: no compile command of a library found (configure with CMAKE_EXPORT_COMPILE_COMMANDS)" % build]
    for target, (cmd, cwd) in sorted(flags.items()):
        folder = owner[target]
        probe = ""
        for g in ours:
            if not header[g]:
                continue
            if g == folder:
                probe += '#if !__has_include("%s")\n#error crv-unreachable %s\n#endif\n' % (header[g], g)
            elif forbidden(folder, g):
                probe += '#if __has_include("%s")\n#error crv-reached %s\n#endif\n' % (header[g], g)
        run = subprocess.run(cmd + ["-fsyntax-only", "-x", "c++", "-"], input=probe, capture_output=True, text=True,
                             cwd=cwd)
        for m in re.finditer(r'crv-(unreachable|reached) (\w+)', run.stderr):
            if m.group(1) == "reached":
                found.append("%s (%s/): the compiler finds %s: %s" % (target, folder, header[m.group(2)],
                                                                      forbidden(folder, m.group(2))))
            else:
                found.append("%s (%s/): the compiler does not find its own %s" % (target, folder, header[folder]))
        if run.returncode and "crv-" not in run.stderr:
            found.append("%s: the probe did not compile: %s" % (target, run.stderr.strip()[:300]))
    return found


def main(argv):
    if argv[1:] == ["--self-check"]:
        return self_check()
    if len(argv) == 4 and argv[1] == "--compiler":
        found = compiler_check(argv[2], argv[3])
        for f in found:
            print(f)
        return 1 if found else 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = check(argv[1])
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
