#!/usr/bin/env python3
"""Fails on a member whose name starts with an underscore in a public section of a class or
struct of ours: such members are private to their class and live under private:.
The members that were public before the check came are listed in public_members.txt beside
this file; the list may only shrink (an entry no longer found fails too, so it is removed).

    check_members.py <source root>     check the tree
    check_members.py --self-check      show that the check finds what it must and no more
"""
import os
import re
import shutil
import sys
import tempfile

FOLDERS_SKIPPED = {"tests", "bench", "build", "cmake", "scripts", "resources", "qml"}
SECTION = re.compile(r'\s*(?:(?:slots|Q_SLOTS)\s*)?:(?!:)')
SIGNALS = re.compile(r'\s*:(?!:)')
TOKEN = re.compile(r'[A-Za-z_][A-Za-z0-9_]*|::|->|[{}();:=,\[\]<>~&*]|\S')


def strip(text):
    """The text without comments, strings, characters and preprocessor lines, lines kept."""
    out = re.sub(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                 lambda m: re.sub(r'[^\n]', " ", m.group()), text, flags=re.S)
    return re.sub(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', lambda m: re.sub(r'[^\n]', " ", m.group()), out, flags=re.M)


def public_underscores(text):
    """(line, name) of each underscore-named member declared in a public section."""
    text = strip(text)
    found = []
    # Scope stack: ("class", access) or ("block", None).
    stack = []
    pending = None  # "class"/"struct" keyword seen, waiting for its body
    depth_paren = 0
    statement = []  # tokens of the current declaration at class level
    init_list = False  # between a constructor's ") :" and its body
    signal = False  # a declaration marked Q_SIGNAL: a public signal whatever its section
    last = None
    for m in TOKEN.finditer(text):
        tok = m.group()
        line = text.count("\n", 0, m.start()) + 1
        in_class = bool(stack) and stack[-1][0] == "class"
        if tok in ("(", "["):
            depth_paren += 1
        elif tok in (")", "]"):
            depth_paren = max(0, depth_paren - 1)
        if depth_paren and tok not in ("(", "["):
            last = tok
            continue
        if tok == ":" and last == ")" and in_class:
            init_list = True
        prev, last = last, tok
        if tok in ("class", "struct", "union") and not (statement and statement[-1] == "enum"):
            pending = "private" if tok == "class" else "public"
        elif tok == ";":
            pending = None
            statement = []
            signal = False
        elif in_class and tok == "Q_SIGNAL":
            signal = True
            continue
        elif tok == "{":
            if pending:
                stack.append(["class", pending])
            else:
                stack.append(["block", None])
            pending = None
            statement = []
            init_list = False
            signal = False
        elif tok == "}":
            if stack:
                stack.pop()
            statement = []
        elif in_class and tok in ("public", "private", "protected") and SECTION.match(text, m.end()):
            # "private slots:" is a section too: Qt's slots keyword keeps the access before it.
            stack[-1][1] = tok
            statement = []
            continue
        elif in_class and tok in ("signals", "Q_SIGNALS") and SIGNALS.match(text, m.end()):
            # Qt's signals are public whatever section they stand after.
            stack[-1][1] = "public"
            statement = []
            continue
        elif in_class and tok == ":" and statement and statement[-1] in ("public", "private", "protected", "slots",
                                                                          "Q_SLOTS"):
            statement = []
            continue
        if in_class and not depth_paren and tok not in ("{", "}", ";"):
            statement.append(tok)
            if ((stack[-1][1] == "public" or signal) and tok.startswith("_") and not tok.startswith("__") and not init_list
                    and prev not in ("enum", "class", "struct", "union", "::", ".", "->", "~")
                    and re.match(r'[A-Za-z_]', tok) and not pending):
                nxt = text[m.end():m.end() + 40].lstrip()
                if nxt[:1] in ("(", ";", "=", "{", "[", ",", ":") and not nxt.startswith("::"):
                    found.append((line, tok))
    return found


KNOWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "public_members.txt")


def known():
    try:
        with open(KNOWN, encoding="utf-8") as f:
            return {tuple(l.split()) for l in f if l.strip() and not l.startswith("#")}
    except FileNotFoundError:
        return set()


def check(root, allowed=frozenset()):
    found = []
    seen = set()
    for folder in sorted(os.listdir(root)):
        if folder in FOLDERS_SKIPPED or folder.startswith(".") or not os.path.isdir(os.path.join(root, folder)):
            continue
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            # A build tree (the sanitizers' or the fuzzers' beside build/) holds generated code only.
            if os.path.isfile(os.path.join(base, "CMakeCache.txt")):
                dirs[:] = []
                continue
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".h", ".hpp", ".cpp")):
                    path = os.path.join(base, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for line, member in public_underscores(f.read()):
                            rel = os.path.relpath(path, root)
                            seen.add((rel, member))
                            if (rel, member) in allowed:
                                continue
                            found.append("%s:%d: %s is public; members named with an underscore go under private:"
                                         % (rel, line, member))
    for rel, member in sorted(set(allowed) - seen):
        found.append("%s: %s is no longer public: remove it from %s" % (rel, member, os.path.basename(KNOWN)))
    return found


CASES = [
    # (source, members that must be found)
    ("class A {\npublic:\n  int _x;\n  void _f();\nprivate:\n  int _y;\n};\n", ["_x", "_f"]),
    ("struct S { int _a = 1; int b; };\n", ["_a"]),
    ("class C { int _hidden; public: C() : _hidden(1) {} int get() const { return _hidden; } };\n", []),
    ("class D {\npublic:\n  void f() { int _local = 0; _call(_local); }\nprotected:\n  int _p;\n};\n", []),
    ("struct E {\n  enum class _K { _one, _two };\n  struct _Inner { int v; };\n  static int _count;\n};\n",
     ["_count"]),
    ("class F { public: // int _commented;\n const char* s = \"_text;\"; std::map<int, int> _m{}; };\n", ["_m"]),
    ("void _free_function();\nnamespace n { int _global; }\n", []),
    ("class G : public Base {\n  Q_OBJECT\npublic slots:\n  void ok();\nprivate slots:\n  void _slot();\n};\n", []),
    ("class J {\npublic:\n  void ok();\nprivate slots:\n  void _relay();\npublic Q_SLOTS:\n  void _exposed();\n};\n",
     ["_exposed"]),
    ("class H {\npublic:\n  std::function<void(int _arg)> _hook;\n  H(int _v) {}\n};\n", ["_hook"]),
    # Signals are public wherever they stand, whatever they are called.
    ("class K : public QObject {\n  Q_OBJECT\nprivate:\n  int _ok;\nsignals:\n  void _done(int _code);\n"
     "  void fine();\nprivate:\n  void _quiet();\n};\n", ["_done"]),
    ("class L {\n  Q_OBJECT\nQ_SIGNALS:\n  void _gui(const Task& fn);\nprivate slots:\n  void _slot();\n};\n",
     ["_gui"]),
    ("class M {\n  void signals_(int);\n  int signals = 0;\n  void _p();\n};\n", []),
    # Q_SIGNAL makes one declaration a signal, public, in any section; Q_SLOT keeps its section.
    ("class N : public QObject {\n  Q_OBJECT\nprivate:\n  Q_SIGNAL void _changed();\n  void _ok();\n"
     "  Q_SLOT void _slot();\nprotected:\n  Q_SIGNAL void _also(int _x);\n};\n", ["_changed", "_also"]),
]


def self_check():
    failures = []
    for source, want in CASES:
        got = [name for _, name in public_underscores(source)]
        if got != want:
            failures.append("%r: expected %s, got %s" % (source, want, got))
    root = tempfile.mkdtemp(prefix="members-")
    os.makedirs(os.path.join(root, "engine"))
    os.makedirs(os.path.join(root, "tests", "engine"))
    with open(os.path.join(root, "engine", "a.h"), "w") as f:
        f.write(CASES[0][0])
    with open(os.path.join(root, "tests", "engine", "t.h"), "w") as f:
        f.write(CASES[0][0])  # tests may reach in
    os.makedirs(os.path.join(root, "build-address", "engine"))
    open(os.path.join(root, "build-address", "CMakeCache.txt"), "w").close()
    with open(os.path.join(root, "build-address", "engine", "a.h"), "w") as f:
        f.write(CASES[0][0])  # generated, not ours
    found = check(root)
    listed = check(root, {("engine/a.h", "_x"), ("engine/a.h", "_gone")})
    shutil.rmtree(root, ignore_errors=True)
    if len(found) != 2 or not all(f.startswith("engine/a.h:") for f in found):
        failures.append("tree: expected two findings in engine/a.h, got %s" % found)
    if len(listed) != 2 or "_f is public" not in listed[0] or "_gone is no longer" not in listed[1]:
        failures.append("listed members: expected _f and the stale _gone, got %s" % listed)
    for f in failures:
        print("self-check: " + f)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-check"]:
        return self_check()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = check(argv[1], known())
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
