#!/usr/bin/env python3
"""Fails on a member whose name starts with an underscore in a public section of a class or
struct of ours: such members are private to their class and live under private:.
The members that were public before the check came are listed in public_members.txt beside
this file; the list may only shrink (an entry no longer found fails too, so it is removed).

Fails too on a public data member of a class or struct that has methods of its own: its state
is its own, reached through its methods. A plain struct of data (nothing but fields,
constructors, a destructor and operators) keeps public fields. The ones still there when this
rule came are listed in public_data.txt beside this file, a list that may only shrink.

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


KEYWORDS_TYPE = {"class", "struct", "union"}
NOT_DATA_START = {"using", "typedef", "friend", "enum", "static_assert", "namespace"}


def _skip_balanced(toks, i, open_tok, close_tok):
    """The index after the token that closes the one at i."""
    depth = 0
    while i < len(toks):
        if toks[i] == open_tok:
            depth += 1
        elif toks[i] == close_tok:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def _skip_angles(toks, i):
    """After a template's <...> starting at i; parentheses inside are skipped whole."""
    depth = 0
    while i < len(toks):
        t = toks[i]
        if t in ("(", "["):
            i = _skip_balanced(toks, i, t, ")" if t == "(" else "]")
            continue
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif t in (";", "{", "}"):
            return i
        i += 1
    return i


def _class_head(toks, i):
    """For a class key at i: (name, index of its body's "{") when a definition follows, else None."""
    j = i + 1
    while j < len(toks) and toks[j] in ("[", "alignas"):
        j = _skip_balanced(toks, j + (toks[j] == "alignas"), toks[j + (toks[j] == "alignas")],
                           "]" if toks[j] == "[" else ")")
    name = None
    if j < len(toks) and re.match(r"[A-Za-z_]\w*$", toks[j]) and toks[j] != "final":
        name = toks[j]
        j += 1
    while j < len(toks):
        t = toks[j]
        if t == "{":
            return (name or "(anonymous)"), j
        if t == "<":
            j = _skip_angles(toks, j)
            continue
        if t in (";", "(", ")", "*", "&", "=", "}", "[", ","):
            if t == "," and name is not None and ":" in toks[i:j]:
                j += 1  # another base
                continue
            return None
        j += 1
    return None


def _member(toks, access):
    """Kind of one member declaration's tokens: ("method", its name), "special" (a destructor or an
    operator; constructors are told by their name later), "data", or None (a type, a friend, a
    constant, a macro)."""
    while toks and re.match(r"(Q_[A-Z_]+|[A-Z][A-Z0-9_]+)$", toks[0]):
        # Qt's and our macros before a declaration: Q_INVOKABLE, Q_SIGNAL, Q_PROPERTY(...).
        if len(toks) > 1 and toks[1] == "(":
            toks = toks[_skip_balanced(toks, 1, "(", ")"):]
        else:
            toks = toks[1:]
    if toks and toks[0] == "template":
        toks = toks[1:]
    if not toks or toks[0] in NOT_DATA_START or toks[0] in KEYWORDS_TYPE:
        return None
    if "operator" in toks:
        return "special"
    k = 0
    while k < len(toks):
        t = toks[k]
        if t == "<":
            k = _skip_angles(toks, k)
            continue
        if t == "[":
            k = _skip_balanced(toks, k, "[", "]")
            continue
        if t in ("requires", "noexcept", "decltype", "alignas") and k + 1 < len(toks) and toks[k + 1] == "(":
            k = _skip_balanced(toks, k + 1, "(", ")")
            continue
        if t == "(":
            before = toks[:k]
            if len(before) > 1 and before[-2] == "~":
                return "special"
            return ("method", before[-1] if before else "")
        if t in ("=", "{"):
            break
        k += 1
    head = toks[:k]
    if "static" in head and ("constexpr" in head or "const" in head):
        return None
    if "constexpr" in head:
        return None
    return "data"


def _scan_body(toks, i, name, out):
    """Reads the class body whose "{" is at i; appends (name, methods, public data) of it and of
    every class nested in it to out; returns the index after its "}"."""
    kind, name = name.split(":", 1)
    access = "private" if kind == "class" else "public"
    methods, data = [], []
    decl = []
    j = i + 1
    while j < len(toks):
        t = toks[j]
        if t == "}":
            out.append((name, methods, data))
            return j + 1
        if t in ("public", "private", "protected") and j + 1 < len(toks) and toks[j + 1] == ":":
            access, decl, j = t, [], j + 2
            continue
        if t in ("public", "private", "protected") and j + 2 < len(toks) and toks[j + 1] in (
                "slots", "Q_SLOTS") and toks[j + 2] == ":":
            access, decl, j = t, [], j + 3
            continue
        if t in ("signals", "Q_SIGNALS") and j + 1 < len(toks) and toks[j + 1] == ":":
            access, decl, j = "public", [], j + 2
            continue
        if t in ("Q_OBJECT", "Q_GADGET") and not decl:
            j += 1
            continue
        if t in KEYWORDS_TYPE and (not decl or decl[-1] not in ("enum", "friend")):
            head = _class_head(toks, j)
            if head:
                j = _scan_body(toks, head[1], t + ":" + name + "::" + head[0], out)
                decl = ["struct"]  # a type: whatever follows up to ";" is not read as data
                continue
        if t == "template" and j + 1 < len(toks) and toks[j + 1] == "<":
            decl.append("template")
            j = _skip_angles(toks, j + 1)
            continue
        if t == "enum" and not decl:
            while j < len(toks) and toks[j] not in (";", "{"):
                j += 1
            if j < len(toks) and toks[j] == "{":
                j = _skip_balanced(toks, j, "{", "}")
            decl = ["enum"]
            continue
        if t == "(":
            k = _skip_balanced(toks, j, "(", ")")
            decl.extend(toks[j:k])
            j = k
            continue
        if t == "{":
            kind_now = _member(decl, access)
            is_function = isinstance(kind_now, tuple) or kind_now == "special"
            if is_function and ":" in decl[decl.index("(") if "(" in decl else 0:] and decl[-1] not in (")", "}") \
                    and re.match(r"[A-Za-z_]\w*$|>", decl[-1]):
                # A member's brace initialiser in a constructor's list.
                k = _skip_balanced(toks, j, "{", "}")
                decl.extend(["{", "}"])
                j = k
                continue
            k = _skip_balanced(toks, j, "{", "}")
            if is_function:
                _note(kind_now, access, decl, methods, data)
                decl = []
                j = k
                if j < len(toks) and toks[j] == ";":
                    j += 1
                continue
            decl.extend(["{", "}"])
            j = k
            continue
        if t == ";":
            _note(_member(decl, access), access, decl, methods, data)
            decl = []
            j += 1
            continue
        decl.append(t)
        j += 1
    out.append((name, methods, data))
    return j


def _declarators(decl):
    """The names one data declaration declares: "QString a, b = x;" declares a and b."""
    parts, part, depth = [], [], 0
    for t in decl:
        if t in ("<", "(", "[", "{"):
            depth += 1
        elif t in (">", ")", "]", "}"):
            depth -= 1
        if t == "," and depth == 0:
            parts.append(part)
            part = []
        else:
            part.append(t)
    parts.append(part)
    names = []
    for part in parts:
        end = next((n for n, t in enumerate(part) if t in ("=", "{", "[")), len(part))
        words = [t for t in part[:end] if re.match(r"[A-Za-z_]\w*$", t)]
        if words:
            names.append(words[-1])
    return names


def _note(kind, access, decl, methods, data):
    if isinstance(kind, tuple):
        methods.append(kind[1])
    elif kind == "data" and access == "public":
        data.extend(_declarators(decl))


def classes(text):
    """(qualified name, method names, public data member names) of each class and struct."""
    text = strip(text)
    toks = [m.group() for m in TOKEN.finditer(text)]
    out = []
    j = 0
    while j < len(toks):
        t = toks[j]
        if t == "template" and j + 1 < len(toks) and toks[j + 1] == "<":
            j = _skip_angles(toks, j + 1)
            continue
        if t in KEYWORDS_TYPE and not (j and toks[j - 1] in ("enum", "friend")):
            head = _class_head(toks, j)
            if head:
                j = _scan_body(toks, head[1], t + ":" + head[0], out)
                continue
        j += 1
    return out


def public_data(text):
    """(class, member) of each public data member of a class that has methods of its own."""
    found = []
    for name, methods, data in classes(text):
        own = [m for m in methods if m != name.split("::")[-1]]
        if own:
            found.extend((name, d) for d in data)
    return found


KNOWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "public_members.txt")


def known():
    try:
        with open(KNOWN, encoding="utf-8") as f:
            return {tuple(l.split()) for l in f if l.strip() and not l.startswith("#")}
    except FileNotFoundError:
        return set()


DATA_KNOWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "public_data.txt")


def known_data():
    try:
        with open(DATA_KNOWN, encoding="utf-8") as f:
            return {tuple(l.split()) for l in f if l.strip() and not l.startswith("#")}
    except FileNotFoundError:
        return set()


def check(root, allowed=frozenset(), allowed_data=frozenset()):
    found = []
    seen = set()
    seen_data = set()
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
                    rel = os.path.relpath(path, root)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    for cls, member in public_data(text):
                        seen_data.add((rel, cls, member))
                        if (rel, cls, member) not in allowed_data:
                            found.append("%s: %s::%s is a public data member of a class with methods of its own; "
                                         "make it private (or the class a plain struct of data)" % (rel, cls, member))
                    for line, member in public_underscores(text):
                        seen.add((rel, member))
                        if (rel, member) in allowed:
                            continue
                        found.append("%s:%d: %s is public; members named with an underscore go under private:"
                                     % (rel, line, member))
    for rel, member in sorted(set(allowed) - seen):
        found.append("%s: %s is no longer public: remove it from %s" % (rel, member, os.path.basename(KNOWN)))
    for rel, cls, member in sorted(set(allowed_data) - seen_data):
        found.append("%s: %s::%s is no longer public data: remove it from %s"
                     % (rel, cls, member, os.path.basename(DATA_KNOWN)))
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


DATA_CASES = [
    # (source, (class, member) pairs that must be found)
    ("class A {\npublic:\n  void f();\n  int x = 0;\n  QString a, b{\"t\"};\nprivate:\n  int _y;\n};\n",
     [("A", "x"), ("A", "a"), ("A", "b")]),
    # A plain struct: fields, constructors, a destructor and operators only.
    ("struct Row {\n  Row() = default;\n  explicit Row(int v) : v(v) {}\n  ~Row();\n  int v = 0;\n"
     "  std::vector<int> list{1, 2};\n  bool operator==(const Row&) const = default;\n"
     "  Row& operator=(const Row&) = delete;\n};\n", []),
    ("struct Stamp {\n  long ns = 0;\n  bool known() const { return ns != 0; }\n};\n", [("Stamp", "ns")]),
    # Not data: types, constants, friends, Qt's macros, a constructor's initialisers, a body.
    ("class Q : public QObject {\n  Q_OBJECT\n  Q_PROPERTY(int n READ n CONSTANT)\npublic:\n"
     "  using Base = QObject;\n  enum class K { one, two };\n  static constexpr int LIMIT = 3;\n"
     "  static const char* const NAME;\n  friend struct QAccess;\n  struct Part { int p = 0; };\n"
     "  Q(int a) : QObject(nullptr), _a{a}, _b(a) { int local = 0; (void)local; }\n"
     "  Q_INVOKABLE int n() const { return _a; }\nsignals:\n  void changed(int to);\n"
     "private:\n  int _a, _b;\n};\n", []),
    # Found: a hook with a lambda, a template's field, a field after a nested class with methods.
    ("class H {\npublic:\n  template <class E>\n  requires(sizeof(E) > 1) explicit H(E* e) : H(e, 1) {}\n"
     "  void run();\n  std::function<void(int)> hook = [](int) { return; };\n};\n", [("H", "hook")]),
    ("template <class V>\nclass Map {\npublic:\n  V* find(const QString& k);\n  std::size_t n = 0;\n};\n",
     [("Map", "n")]),
    ("struct Outer {\n  struct In {\n    void f();\n    int i;\n  };\n  int o;\n};\n", [("Outer::In", "i")]),
    ("class W : public QWidget {\n  Q_OBJECT\npublic slots:\n  void ok();\npublic:\n  QLabel* label;\n};\n",
     [("W", "label")]),
]


def self_check():
    failures = []
    for source, want in CASES:
        got = [name for _, name in public_underscores(source)]
        if got != want:
            failures.append("%r: expected %s, got %s" % (source, want, got))
    for source, want in DATA_CASES:
        got = public_data(source)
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
    with open(os.path.join(root, "engine", "d.h"), "w") as f:
        f.write(DATA_CASES[0][0])
    data = check(root, {("engine/a.h", "_x"), ("engine/a.h", "_f")},
                 {("engine/d.h", "A", "x"), ("engine/d.h", "A", "a"), ("engine/gone.h", "G", "g")})
    shutil.rmtree(root, ignore_errors=True)
    # The underscore rule's findings; a.h breaks the data rule too (A::_x), which data checks.
    found = [f for f in found if "::" not in f]
    listed = [f for f in listed if "::" not in f]
    data = [f for f in data if "engine/a.h" not in f]
    if len(data) != 2 or "engine/d.h: A::b is a public data member" not in data[0] or \
            "engine/gone.h: G::g is no longer public data" not in data[1]:
        failures.append("listed data members: expected A::b and the stale G::g, got %s" % data)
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
    found = check(argv[1], known(), known_data())
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
