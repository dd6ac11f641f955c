#!/usr/bin/env python3
"""Every text the window can show is an English key of the language files and is translated.

It finds the texts in three places:
  * the QML and JS files: keys passed to the translation helpers, literal texts bound to a
    shown property, and texts in tables that the window translates later;
  * the C++ libraries whose messages reach the window (action results, notices, job and
    transfer texts, the tray): every literal that reads like a sentence, with a text glued on
    by "+" or .arg() written as %1, %2;
  * the language files: every English key is in each of the other 19 files, with the same
    placeholders and, unless it is a name or a word that the language shares, not left in
    English.

A text that reads like a sentence but never reaches the window (a log line, an SQL command)
is listed in texts_exempt.txt with the reason. Run it by hand to see what is missing:

  tests/qml/check_texts.py .                  # what fails, with file and line
  tests/qml/check_texts.py . --todo en        # texts found that are no English key yet, as JSON
  tests/qml/check_texts.py . --todo de        # the English keys German still lacks, as JSON
"""
import json
import os
import re
import sys

LANGS = ["ar", "zh-CN", "zh-TW", "nl", "fr", "de", "hi", "id", "it", "ja", "ko", "pl", "pt-BR", "ru", "es",
         "th", "tr", "uk", "vi"]
CPP_DIRS = ["app", "base", "controllers", "engine", "jobs", "preview", "rclone", "tray", "vault", "vault_ui"]
# Libraries whose results the window reads as parts ("Completed · kept both copies of 2 files",
# a reason in brackets): a phrase in lower case is a text of its own there too.
CPP_PHRASE_DIRS = ["jobs", "rclone"]

# QML helpers that translate some of their arguments: name -> {number of arguments or None: indexes}.
KEY_FUNCTIONS = {
    "i18n.t": {None: [0]},
    "i18n.tf": {None: [0]},
    "i18n.message": {None: [0]},
    "tr": {None: [0]},
    "transferText": {None: [0]},
    "sayText": {3: [0, 1]},
    "say": {4: [1, 2]},
}
# Properties whose value the window shows as it is.
SHOWN_PROPERTY = re.compile(r"^(text|title|subtitleText|placeholderText|Accessible\.name|ToolTip\.text)$")
# Properties of our components that take a key and translate it themselves.
KEY_PROPERTY = re.compile(r"^(label|placeholder)$")

# ---------------------------------------------------------------- reading sources


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def unescape(s):
    out = []
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            if n == "u" and re.match(r"[0-9a-fA-F]{4}", s[i + 2:i + 6]):
                out.append(chr(int(s[i + 2:i + 6], 16)))
                i += 6
                continue
            if n == "x":
                m = re.match(r"[0-9a-fA-F]{1,2}", s[i + 2:])
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            out.append({"n": "\n", "t": "\t", "r": "\r", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    text = "".join(out)
    # A C++ literal holds UTF-8 bytes written as \xNN.
    try:
        return text.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return text


def tokens(src, cpp):
    """(kind, text, line) with kinds 'str', 'id', 'num', 'op'; comments dropped."""
    out = []
    i = 0
    line = 1
    n = len(src)
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += src.count("\n", i, j)
            i = j
        elif cpp and c == "#" and (not out or out[-1][2] != line):
            j = i
            while True:  # a preprocessor line, with its continuations
                k = src.find("\n", j)
                k = n if k < 0 else k
                if k > 0 and src[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            line += src.count("\n", i, k)
            i = k
        elif cpp and re.match(r'(?:u8|u|U|L)?R"', src[i:i + 4]):
            m = re.match(r'(?:u8|u|U|L)?R"([^(]*)\(', src[i:])
            end = src.find(")" + m.group(1) + '"', i + m.end())
            body = src[i + m.end():end]
            out.append(("str", body, line))
            line += body.count("\n")
            i = end + len(m.group(1)) + 2
        elif c in "\"'" or (cpp and re.match(r'(?:u8|u|U|L)"', src[i:i + 3])):
            if c not in "\"'":
                i = src.index('"', i)
                c = '"'
            j = i + 1
            while j < n and src[j] != c:
                j += 2 if src[j] == "\\" else 1
            body = src[i + 1:j]
            if c == '"' or not cpp:
                out.append(("str", unescape(body), line))
            i = j + 1
        elif not cpp and c == "`":
            j = src.index("`", i + 1)
            out.append(("tmpl", src[i + 1:j], line))
            line += src.count("\n", i, j)
            i = j + 1
        elif c.isalpha() or c == "_":
            m = re.match(r"[A-Za-z_]\w*", src[i:])
            out.append(("id", m.group(0), line))
            i += m.end()
        elif c.isdigit():
            m = re.match(r"[0-9][0-9a-zA-Z_.']*", src[i:])
            out.append(("num", m.group(0), line))
            i += m.end()
        else:
            three = src[i:i + 3]
            two = src[i:i + 2]
            if three in ("===", "!==", "<<=", ">>=", "..."):
                op = three
            elif two in ("::", "->", "+=", "==", "!=", "&&", "||", "<<", ">>", "<=", ">=", "++", "--", "-=", "=>"):
                op = two
            else:
                op = c
            out.append(("op", op, line))
            i += len(op)
    # Adjacent literals are one literal.
    merged = []
    for t in out:
        if t[0] == "str" and merged and merged[-1][0] == "str" and cpp:
            merged[-1] = ("str", merged[-1][1] + t[1], merged[-1][2])
        else:
            merged.append(t)
    return merged


OPEN = {"(": ")", "[": "]", "{": "}"}


def match_close(toks, i):
    """Index of the bracket closing toks[i]."""
    depth = 0
    for j in range(i, len(toks)):
        if toks[j][0] == "op" and toks[j][1] in OPEN:
            depth += 1
        elif toks[j][0] == "op" and toks[j][1] in OPEN.values():
            depth -= 1
            if depth == 0:
                return j
    return len(toks) - 1


def top_level(toks):
    """(index, token) of the tokens outside every bracket; the brackets themselves are left out."""
    depth = 0
    for i, t in enumerate(toks):
        if t[0] == "op" and t[1] in OPEN:
            depth += 1
        elif t[0] == "op" and t[1] in OPEN.values():
            depth -= 1
        elif depth == 0:
            yield i, t


def is_op(t, text):
    return t[0] == "op" and t[1] == text


def split_args(toks, open_at):
    """The argument token lists of the call whose '(' is at open_at, and the index of ')'."""
    close = match_close(toks, open_at)
    inner = toks[open_at + 1:close]
    if not inner:
        return [], close
    args = []
    start = 0
    for i, t in top_level(inner):
        if is_op(t, ","):
            args.append(inner[start:i])
            start = i + 1
    args.append(inner[start:])
    return args, close


def branches(expr):
    """The values an expression can take: the branches of ?: and ||, else the expression."""
    for i, t in top_level(expr):
        if is_op(t, "?"):
            rest = expr[i + 1:]
            nested = 0
            for j, u in top_level(rest):
                if is_op(u, "?"):
                    nested += 1
                elif is_op(u, ":"):
                    if nested == 0:
                        return branches(rest[:j]) + branches(rest[j + 1:])
                    nested -= 1
            return branches(rest)
    for i, t in top_level(expr):
        if is_op(t, "||"):
            return branches(expr[:i]) + branches(expr[i + 1:])
    while len(expr) >= 2 and expr[0][1] == "(" and match_close(expr, 0) == len(expr) - 1:
        expr = expr[1:-1]
    return [expr]


# ---------------------------------------------------------------- what reads like a sentence

TECHNICAL = [
    r"^(SELECT|INSERT|UPDATE|DELETE|CREATE|ALTER|PRAGMA|DROP)\b",  # SQL
    r"^[A-Z][A-Za-z0-9]*(-[A-Z][A-Za-z0-9]*)+$",  # HTTP header names
    r"^HTTP/",
    r"[{};]\s*$|^\s*Q[A-Z]\w*(::\w+)?\s*\{",  # style sheets
    r"\\[sdwbS]",  # patterns
    r"^[A-Z][a-z0-9]+([A-Z][a-z0-9]*)+$|^[a-z]+([A-Z][a-z0-9]*)+$",  # identifiers
    r"^[A-Z0-9_]+$",
    r"^(True|False|None)$",
    r"^\w+\($|^\w+\(\w+=",  # the text forms of records
    r"^CorvaneSyncDesktop/",
    r"^[\w.-]+/[\w./-]*$",  # paths
    r"^[\w.-]+\.(qml|js|json|png|svg|txt|conf|db|log|desktop|ttf|app|framework)$",
    r"^#[0-9A-Fa-f]{3,8}$",  # colours
    r"^[A-Za-z]\w*(\.[A-Za-z]\w*)+$",  # module names
    r"XXXXXX$",  # temporary file patterns
    r"^%[0-9]/",
    r"^[\^\[]",  # regular expressions
    r"<[a-z]+[\s>/]",  # markup
    r"^#[A-Z]{3,}",  # file format headers ("#EXTM3U")
]
TECHNICAL = [re.compile(p) for p in TECHNICAL]


def is_sentence(text, lower_words=True):
    """Reads like something a person is told: a capital letter and a word, or (in QML) words."""
    bare = re.sub(r"%[0-9]", "", text).strip()
    if not re.search(r"[A-Za-z]{2}", bare):
        return False
    if any(p.search(text) for p in TECHNICAL):
        return False
    if re.match(r"^%[0-9] [a-z]{3,}", text):
        return True  # "%1 failed": a text glued in front of words
    first = re.search(r"[A-Za-z]", bare).group(0)
    words = re.match(r"^[A-Za-z][\w'-]*( [\w'.,()-]+)+[.…]?$", bare)
    return first.isupper() or (lower_words and bool(words) and max(len(w) for w in bare.split()) >= 5)


# ---------------------------------------------------------------- C++


LOG_CALLS = {"qDebug", "qInfo", "qWarning", "qCritical", "qFatal", "qCDebug", "qCInfo", "qCWarning",
             "qCCritical", "log_error", "log_message", "log_thumb_error", "static_assert", "printf", "fprintf",
             "cerr", "cout", "perror", "log"}
LITERAL_WRAPPERS = {"QStringLiteral", "QString", "QLatin1String", "QLatin1StringView", "QStringView",
                    "fromUtf8", "fromLatin1", "fromStdString", "string", "QByteArrayLiteral", "QByteArray",
                    "u8", "tr"}


def cpp_statements(toks):
    cur = []
    for t in toks:
        if t[0] == "op" and t[1] in (";", "{", "}"):
            if cur:
                yield cur
            cur = []
        else:
            cur.append(t)
    if cur:
        yield cur


def operand_left(st, end):
    """Start index of the operand that ends at st[end]."""
    i = end
    while i >= 0:
        t = st[i]
        if t[0] == "op" and t[1] in (")", "]"):
            depth = 0
            while i >= 0:
                if st[i][1] in (")", "]"):
                    depth += 1
                elif st[i][1] in ("(", "["):
                    depth -= 1
                    if depth == 0:
                        break
                i -= 1
            i -= 1
            if i >= 0 and st[i][0] == "id":
                continue
            return i + 1
        if t[0] in ("id", "num", "str"):
            if i > 0 and st[i - 1][0] == "op" and st[i - 1][1] in ("::", ".", "->"):
                i -= 2
                continue
            return i
        return i + 1
    return 0


def operand_right(st, start):
    """Index just past the operand that starts at st[start]."""
    i = start
    while i < len(st):
        t = st[i]
        if t[0] in ("id", "num", "str"):
            i += 1
        elif t[0] == "op" and t[1] in ("(", "["):
            i = match_close(st, i) + 1
        else:
            return i
        if i < len(st) and st[i][0] == "op" and st[i][1] in ("::", ".", "->"):
            i += 1
            continue
        if i < len(st) and st[i][0] == "op" and st[i][1] in ("(", "["):
            continue
        return i
    return i


def literal_of(op_toks):
    """The literal an operand stands for (QStringLiteral("x"), "x"), else None."""
    strs = [t for t in op_toks if t[0] == "str"]
    if len(strs) != 1:
        return None
    rest = [t for t in op_toks if t[0] != "str"]
    # Wrappers, scopes and brackets around one literal; then .arg(...) calls.
    k = 0
    while k < len(rest) and (rest[k][1] in LITERAL_WRAPPERS or rest[k][1] in ("::", "(", "std", "crv")):
        k += 1
    tail = rest[k:]
    while tail and tail[0][1] == ")":
        tail = tail[1:]
    if tail and not (tail[0][1] in (".", "->") and len(tail) > 1 and tail[1][1] in ("arg", "toStdString",
                                                                                     "toUtf8", "trimmed")):
        return None
    return strs[0][1]


def cpp_templates(st):
    """(template, line) for each chain of texts joined by '+' in one statement."""
    seen = set()
    out = []
    for i, t in enumerate(st):
        if t[0] != "str" or i in seen:
            continue
        # The operand holding this literal.
        a = operand_left(st, i)
        while a > 0 and st[a - 1][0] == "op" and st[a - 1][1] == "(" and a >= 2 and st[a - 2][0] == "id" and \
                st[a - 2][1] in LITERAL_WRAPPERS:
            a = operand_left(st, a - 2)
        b = operand_right(st, a)
        if b <= i:
            b = operand_right(st, i)
        # Grow the chain both ways over '+'.
        ops = [(a, b)]
        while ops[0][0] >= 2 and st[ops[0][0] - 1] == ("op", "+", st[ops[0][0] - 1][2]):
            e = ops[0][0] - 2
            s = operand_left(st, e)
            ops.insert(0, (s, e + 1))
        while ops[-1][1] < len(st) - 1 and st[ops[-1][1]][0] == "op" and st[ops[-1][1]][1] == "+":
            s = ops[-1][1] + 1
            ops.append((s, max(operand_right(st, s), s + 1)))
        parts = []
        n = 0
        any_literal = False
        for s, e in ops:
            piece = st[s:e]
            lit = literal_of(piece)
            for k in range(s, e):
                if st[k][0] == "str":
                    seen.add(k)
            if lit is not None:
                parts.append(lit)
                any_literal = True
            else:
                n += 1
                parts.append("%" + str(n))
        if not any_literal:
            continue
        text = "".join(parts)
        if "%1" in text and n > 0 and len(ops) == 1:
            text = parts[0]
        out.append((text, t[2]))
    return out


def scan_cpp(root):
    """{template: [where]} for the sentence-like texts of the C++ libraries."""
    found = {}
    for d in CPP_DIRS:
        for base, _, files in os.walk(os.path.join(root, d)):
            for f in sorted(files):
                if not f.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, f)
                rel = os.path.relpath(path, root)
                for st in cpp_statements(tokens(read(path), cpp=True)):
                    names = {t[1] for t in st if t[0] == "id"}
                    if names & LOG_CALLS:
                        continue
                    for text, line in cpp_templates(st):
                        if is_sentence(text, lower_words=d in CPP_PHRASE_DIRS):
                            found.setdefault(text, []).append(f"{rel}:{line}")
    return found


# ---------------------------------------------------------------- QML


def qml_files(root):
    q = os.path.join(root, "qml")
    return [os.path.join(q, f) for f in sorted(os.listdir(q)) if f.endswith((".qml", ".js"))]


def literals(expr):
    return [t for t in expr if t[0] == "str"]


def binding_of(toks, i):
    """The QML property whose binding holds the literal toks[i] outside any call or block, else None."""
    j = i - 1
    depth = 0
    while j >= 0:
        u = toks[j]
        if u[1] in (")", "]", "}"):
            depth += 1
        elif u[1] in ("(", "[", "{"):
            if depth == 0:
                return None
            depth -= 1
        elif depth == 0 and u[1] == ";":
            return None
        elif depth == 0 and u[1] == ":" and j >= 1 and toks[j - 1][0] == "id":
            k = j - 1
            name = toks[k][1]
            while k >= 2 and toks[k - 1][1] == "." and toks[k - 2][0] == "id":
                k -= 2
                name = toks[k][1] + "." + name
            # A binding starts its line (or follows "{" or ";") inside a QML object, whose "{"
            # follows a type name; a ?: branch or a JS object's member is no binding.
            starts = k == 0 or toks[k - 1][2] < toks[k][2] or toks[k - 1][1] in ("{", ";")
            if starts:
                return name if in_qml_object(toks, k) else None
        j -= 1
    return None


def in_qml_object(toks, k):
    depth = 0
    j = k - 1
    while j >= 0:
        u = toks[j]
        if u[1] in (")", "]", "}"):
            depth += 1
        elif u[1] in ("(", "["):
            if depth == 0:
                return False
            depth -= 1
        elif u[1] == "{":
            if depth == 0:
                return j >= 1 and toks[j - 1][0] == "id" and toks[j - 1][1][:1].isupper()
            depth -= 1
        j -= 1
    return False


def scan_qml(root):
    """(keys, untranslated): keys given to the translators and sentence-like texts shown without one."""
    keys = {}
    loose = {}
    shown = {}
    for path in qml_files(root):
        rel = os.path.relpath(path, root)
        toks = tokens(read(path), cpp=False)
        inside = set()  # token indexes that a translator or a log call takes
        for i, t in enumerate(toks):
            if t[0] != "id" or i + 1 >= len(toks) or toks[i + 1][1] != "(":
                continue
            name = t[1]
            if i >= 2 and toks[i - 1][1] == "." and toks[i - 2][0] == "id":
                full = toks[i - 2][1] + "." + name
            else:
                full = name
            if full.startswith("console.") or name in ("resolvedUrl", "createComponent", "indexOf", "startsWith",
                                                         "endsWith", "exec", "test", "match", "replace", "split",
                                                         "hasOwnProperty", "includes", "info", "warn", "debug"):
                close = match_close(toks, i + 1)
                inside.update(range(i + 1, close + 1))
                continue
            spec = KEY_FUNCTIONS.get(full) or KEY_FUNCTIONS.get(name)
            if spec is None or (i >= 1 and toks[i - 1][1] == "function"):
                continue
            args, close = split_args(toks, i + 1)
            want = spec.get(len(args), spec.get(None))
            if want is None:
                continue
            for k in want:
                if k >= len(args):
                    continue
                start = i + 2 + sum(len(a) + 1 for a in args[:k])
                inside.update(range(start, start + len(args[k])))
                for b in branches(args[k]):
                    if len(b) == 1 and b[0][0] == "str" and b[0][1] != "":
                        keys.setdefault(b[0][1], []).append(f"{rel}:{b[0][2]}")
                    elif literals(b) and any(u[1] == "+" for u in b):
                        loose.setdefault("key built from pieces: " + " ".join(u[1] for u in b), []).append(
                            f"{rel}:{b[0][2]}")
        # A list searched with indexOf holds texts that are compared, not shown.
        for i, t in enumerate(toks):
            if t[1] == "]" and i + 2 < len(toks) and toks[i + 1][1] == "." and toks[i + 2][1] in ("indexOf", "includes"):
                depth = 0
                for j in range(i, -1, -1):
                    if toks[j][1] == "]":
                        depth += 1
                    elif toks[j][1] == "[":
                        depth -= 1
                        if depth == 0:
                            inside.update(range(j, i + 1))
                            break
        # Comparisons and keys of tables are not shown.
        for i, t in enumerate(toks):
            if t[0] != "str" or i in inside:
                continue
            prev = toks[i - 1][1] if i else ""
            nxt = toks[i + 1][1] if i + 1 < len(toks) else ""
            if prev in ("===", "!==", "==", "!=", "case", "import") or nxt in ("===", "!==", "==", "!=", ":", "in"):
                if not (nxt == ":" and prev in ("?",)):
                    continue
            if prev == "[" and nxt == "]":
                continue
            if not is_sentence(t[1]):
                continue
            prop = binding_of(toks, i)
            where = f"{rel}:{t[2]}"
            if prop is not None and SHOWN_PROPERTY.match(prop):
                shown.setdefault(t[1], []).append(where)
            elif prop is not None and KEY_PROPERTY.match(prop):
                keys.setdefault(t[1], []).append(where)
            else:
                loose.setdefault(t[1], []).append(where)
    return keys, loose, shown


# ---------------------------------------------------------------- exemptions


def read_exempt(path):
    """Sections of texts_exempt.txt: {section: set of texts}."""
    out = {}
    section = None
    for raw in read(path).splitlines():
        line = raw.rstrip("\n")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        m = re.match(r"^\[(.+)\]$", line.strip())
        if m:
            section = m.group(1)
            out.setdefault(section, set())
            continue
        out.setdefault(section, set()).add(unescape(line.strip()))
    return out


def placeholders(text):
    return sorted(set(re.findall(r"%[0-9]", text)))


def self_check():
    """The scanners find what they must on a small tree, and nothing else."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "qml"))
        os.makedirs(os.path.join(root, "engine"))
        with open(os.path.join(root, "qml", "Page.qml"), "w") as f:
            f.write('''import QtQuick
Item {
    property var cards: [{ title: "A card title" }]
    Text { text: i18n.t(busy ? "Busy now" : "Idle now") }
    Text { text: "Plain words here" }
    Text { text: i18n.tf("Saved %1", n) + " · " + size }
    CorFilesHeaderCell { label: "Name column" }
    function f(a) { if (a === "Compared only") console.info("Logged words"); return ["Listed only"].indexOf(a) }
}
''')
        with open(os.path.join(root, "engine", "x.cpp"), "w") as f:
            f.write('''// "Commented words"
void f() {
    emit qmlFileActionFinished("Rename", false, "Could not frobnicate " + name + ": " + why);
    qWarning() << "Warned words";
    emit done(ok ? QStringLiteral("Went well") : QStringLiteral("Went badly"));
    const auto m = QStringLiteral("Part %1 of the upload").arg(n);
    r["JsonKey"] = true;
    throw std::runtime_error("Thrown words: " + std::to_string(n));
}
''')
        keys, loose, shown = scan_qml(root)
        cpp = {k for d in CPP_DIRS if os.path.isdir(os.path.join(root, d)) for k in scan_cpp(root)}
    want_keys = {"Busy now", "Idle now", "Saved %1", "Name column"}
    want_loose = {"A card title"}
    want_shown = {"Plain words here"}
    want_cpp = {"Rename", "Could not frobnicate %1: %2", "Went well", "Went badly", "Part %1 of the upload",
                "Thrown words: %1"}
    failures = []
    for name, got, want in (("keys", set(keys), want_keys), ("loose", set(loose), want_loose),
                            ("shown", set(shown), want_shown), ("c++", cpp, want_cpp)):
        if got != want:
            failures.append(f"{name}: found {sorted(got)}, want {sorted(want)}")
    for f in failures:
        print(f)
    return 1 if failures else 0


def main(argv):
    if "--self-check" in argv:
        return self_check()
    root = os.path.abspath(argv[1] if len(argv) > 1 else ".")
    todo = argv[argv.index("--todo") + 1] if "--todo" in argv else None
    langdir = os.path.join(root, "resources", "languages")
    here = os.path.dirname(os.path.abspath(__file__))
    exempt = read_exempt(os.path.join(here, "texts_exempt.txt"))
    not_shown = exempt.get("not shown", set())
    english = json.loads(read(os.path.join(langdir, "en.json")))["strings"]
    problems = []

    keys, loose, shown = scan_qml(root)
    cpp = scan_cpp(root)
    # The list is written trimmed: " is available." stands as "is available."
    for found in (keys, loose, shown, cpp):
        for k in list(found):
            if k.strip() != k and k.strip() in not_shown:
                found[k.strip()] = found.pop(k)

    for k, where in sorted(keys.items()):
        if k not in english and k not in not_shown:
            problems.append(f"{where[0]}: not an English key: {k!r}")
    for k, where in sorted(loose.items()):
        if k not in english and k not in not_shown:
            problems.append(f"{where[0]}: a text that is no English key: {k!r}")
    for k, where in sorted(shown.items()):
        if k not in not_shown:
            problems.append(f"{where[0]}: shown without a translation: {k!r}")
    for k, where in sorted(cpp.items()):
        if k not in english and k not in not_shown:
            problems.append(f"{where[0]}: a message that is no English key: {k!r}")
    used = set(keys) | set(loose) | set(shown) | set(cpp)
    if todo == "en":
        new = [k for k in sorted(set(keys) | set(loose) | set(cpp)) if k not in english and k not in not_shown]
        print(json.dumps({k: k for k in new}, ensure_ascii=False, indent=4))
        return 0
    for k in sorted(not_shown - used):
        problems.append(f"texts_exempt.txt: no longer found, remove it: {k!r}")

    everywhere = exempt.get("same in every language", set())
    for code in LANGS:
        path = os.path.join(langdir, code + ".json")
        if not os.path.exists(path):
            problems.append(f"{code}.json is missing")
            continue
        strings = json.loads(read(path)).get("strings", {})
        same_ok = everywhere | exempt.get("same in " + code, set())
        lacking = {}
        for k in english:
            v = strings.get(k)
            if v is None or not str(v).strip():
                lacking[k] = k
                problems.append(f"{code}.json: no translation of {k!r}")
            elif placeholders(v) != placeholders(k):
                problems.append(f"{code}.json: placeholders differ for {k!r}: {v!r}")
            elif v == k and k not in same_ok:
                lacking[k] = k
                problems.append(f"{code}.json: left in English: {k!r}")
        for k in strings:
            if k not in english:
                problems.append(f"{code}.json: not an English key: {k!r}")
        for k in sorted(exempt.get("same in " + code, set())):
            if k not in english:
                problems.append(f"texts_exempt.txt [same in {code}]: not an English key: {k!r}")
        if todo == code:
            print(json.dumps(lacking, ensure_ascii=False, indent=4))
            return 0

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problems; see the top of {os.path.relpath(__file__, root)}")
        return 1
    print(f"{len(english)} English keys, translated in {len(LANGS)} languages; "
          f"{len(keys)} QML keys and {len(cpp)} C++ texts found")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
