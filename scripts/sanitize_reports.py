#!/usr/bin/env python3
"""Says which sanitizer report files of a run count.

    sanitize_reports.py <suppressions> <source dir> <build dir> <report>...
        prints the reports that count, one a line
    sanitize_reports.py --self-check
        checks the rules below on made-up reports

A report counts unless it holds leaks only and every leak is a known leak of a
system library: one of its frames matches a "leak-system:" line of the
suppressions file, and none of its frames is ours (a file of the source tree or a
binary of the build). LeakSanitizer's own suppressions match a leak by any one
frame, so they would also hide a leak that our code made through the library.
"""
import os
import re
import sys
import tempfile

FRAME = re.compile(r"^\s+#\d+ 0x[0-9a-f]+")
MODULE = re.compile(r"\(([^()]*)\+0x[0-9a-f]+\)\s*$")


def patterns_of(supp_file):
    out = []
    with open(supp_file, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("leak-system:"):
                out.append(line[len("leak-system:"):])
    return out


def frame_is_ours(frame, source_dir, build_dir):
    m = MODULE.search(frame)
    if m:  # no source line: the binary decides
        path = m.group(1)
        return path.startswith(build_dir + "/") or path.startswith(source_dir + "/")
    location = frame.rstrip().rsplit(" ", 1)[-1].rsplit(":", 2)[0]
    if location.startswith("/"):
        return location.startswith(source_dir + "/")
    # Built through ccache, our files are named relative to their build folder.
    rest = location
    while rest.startswith("../"):
        rest = rest[3:]
    return bool(rest) and os.path.isfile(os.path.join(source_dir, rest))


def leak_blocks(text):
    """The frames of each leak of a report that holds leaks only; None otherwise."""
    errors = re.findall(r"ERROR: (\w+)", text)
    if not errors or any(e != "LeakSanitizer" for e in errors) or "runtime error:" in text:
        return None
    blocks, current = [], None
    for line in text.splitlines():
        if re.match(r"^(Direct|Indirect) leak of ", line):
            current = []
            blocks.append(current)
        elif current is not None and FRAME.match(line):
            current.append(line)
        elif not line.strip():
            current = None
    return blocks


def counts(text, patterns, source_dir, build_dir):
    blocks = leak_blocks(text)
    if blocks is None or not blocks:
        return True
    for frames in blocks:
        if any(frame_is_ours(f, source_dir, build_dir) for f in frames):
            return True
        if not any(p in f for p in patterns for f in frames):
            return True
    return False


def self_check():
    with tempfile.TemporaryDirectory() as src:
        os.makedirs(os.path.join(src, "engine"))
        open(os.path.join(src, "engine", "page.cpp"), "w").close()
        build = os.path.join(src, "build-address-all")
        patterns = ["QImageData::create", "libQt6Quick.so", "libglib-2.0.so"]
        head = "==1==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 8 byte(s) in 1 object(s) allocated from:\n"
        alloc = "    #0 0x7f01 in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:95\n"
        qt = "    #1 0x7f02 in QImageData::create(QSize const&, QImage::Format) (/lib/x86_64-linux-gnu/libQt6Gui.so.6+0x1f0)\n"
        libc = "    #3 0x7f04 in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58\n"
        cases = [
            ("a system leak with no frame of ours", head + alloc + qt + libc, False),
            ("the same leak made by our code", head + alloc + qt + "    #2 0x5503 in Page::draw() ../../engine/page.cpp:12\n", True),
            ("a leak through our binary", head + alloc + qt + "    #2 0x5503  (" + build + "/bin/qml_tests+0x88)\n", True),
            ("a leak no pattern names", head + alloc + libc, True),
            ("an error beside the leak", "==1==ERROR: AddressSanitizer: heap-use-after-free\n" + head + alloc + qt, True),
            ("a UBSan report", "x.cpp:3:1: runtime error: signed integer overflow\n", True),
            ("our slot run by glib's loop", head + alloc + "    #1 0x5503 in Page::draw() ../../engine/page.cpp:12\n"
             "    #2 0x7f05 in g_main_context_dispatch (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a)\n", True),
        ]
        bad = [name for name, text, want in cases if counts(text, patterns, src, build) != want]
    # LeakSanitizer applies a plain leak: line to any stack, ours included: known leaks of system
    # libraries are named by leak-system: lines, which spare only stacks without a frame of ours.
    supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sanitize.supp")
    with open(supp, encoding="utf-8") as f:
        bad += ["%s has a plain leak: line: %s" % (os.path.basename(supp), line.strip())
                for line in f if line.strip().startswith("leak:")]
    for name in bad:
        print("sanitize_reports.py self-check failed: " + name, file=sys.stderr)
    return 1 if bad else 0


def main(argv):
    if argv[1:] == ["--self-check"]:
        return self_check()
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    patterns = patterns_of(argv[1])
    source_dir, build_dir = os.path.realpath(argv[2]), os.path.realpath(argv[3])
    for report in argv[4:]:
        with open(report, encoding="utf-8", errors="replace") as f:
            if counts(f.read(), patterns, source_dir, build_dir):
                print(report)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
