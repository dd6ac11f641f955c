#!/usr/bin/env python3
"""Fails when a C++ source of ours differs from .clang-format (clang-format --dry-run --Werror),
and when clang-format fails without naming a file (a .clang-format it cannot read, say).

    check_format.py <source root>
    check_format.py --self-check       show that the check finds what it must and no more
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = {"build", ".git", ".cache"}
ENDINGS = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx")


def build_tree(path):
    return os.path.isfile(os.path.join(path, "CMakeCache.txt"))


STYLES = (".clang-format", "_clang-format")


def tree_files(root):
    for base, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs
                         if d not in SKIPPED and not d.startswith(".") and not build_tree(os.path.join(base, d)))
        for name in sorted(files):
            yield base, name


def sources(root):
    return (os.path.join(base, name) for base, name in tree_files(root) if name.endswith(ENDINGS))


def nested_styles(root):
    """A style file below the root would give its folder a format of its own (or none at all)."""
    return ["%s: one style for the whole tree: only the root's .clang-format counts; remove this one"
            % os.path.relpath(os.path.join(base, name), root)
            for base, name in tree_files(root) if name in STYLES and os.path.normpath(base) != os.path.normpath(root)]


def check(root, tool):
    """The findings: files that differ, and failures of clang-format itself."""
    files = list(sources(root))

    def run(batch):
        done = subprocess.run([tool, "--dry-run", "--Werror", "--style=file"] + batch,
                              capture_output=True, text=True, cwd=root)
        if not done.returncode:
            return []
        named = [f for f in batch if f in done.stderr]
        if named:
            return ["%s: differs from .clang-format; run clang-format -i on it" % os.path.relpath(f, root)
                    for f in named]
        # It failed and named none of the files: its style could not be read, or it broke.
        text = done.stderr.strip().splitlines() or ["exit code %d" % done.returncode]
        return ["clang-format failed, so nothing was checked: %s" % " / ".join(text[:4])]

    batches = [files[i:i + 20] for i in range(0, len(files), 20)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 2)) as pool:
        found = nested_styles(root) + [f for part in pool.map(run, batches) for f in part]
    return list(dict.fromkeys(found))  # a style that cannot be read fails every batch alike


def self_check(tool):
    failures = []
    root = tempfile.mkdtemp(prefix="format-")
    ugly = "int  f( ){return 1 ;}\n"
    tidy = "int f() { return 1; }\n"

    def write(rel, text):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    write(".clang-format", "BasedOnStyle: LLVM\n")
    write("a/tidy.cpp", tidy)
    for rel in ("a/x.h", "a/x.hh", "a/x.hpp", "a/x.inl", "a/x.cc", "a/x.cxx", "a/x.cpp", "builder/x.cpp",
                "build_helpers/x.h"):
        write(rel, ugly)
    # Build trees are not ours: build/ and any folder that holds a CMake cache.
    for rel in ("build/x.cpp", "build-fuzz/x.cpp", "out/x.cpp", ".cache/x.cpp"):
        write(rel, ugly)
    write("build-fuzz/CMakeCache.txt", "")
    write("out/CMakeCache.txt", "")
    found = sorted(f.split(":")[0] for f in check(root, tool))
    want = ["a/x.cc", "a/x.cpp", "a/x.cxx", "a/x.h", "a/x.hh", "a/x.hpp", "a/x.inl", "build_helpers/x.h",
            "builder/x.cpp"]
    if found != want:
        failures.append("differing files: expected %s, got %s" % (want, found))
    # A folder's own style, even one that turns formatting off, is refused.
    write("a/.clang-format", "DisableFormat: true\n")
    write("b/deeper/_clang-format", "BasedOnStyle: LLVM\n")
    found = [f for f in check(root, tool) if "one style" in f]
    if sorted(f.split(":")[0] for f in found) != ["a/.clang-format", "b/deeper/_clang-format"]:
        failures.append("nested style files: expected a/.clang-format and b/deeper/_clang-format, got %s" % found)
    os.remove(os.path.join(root, "a/.clang-format"))
    os.remove(os.path.join(root, "b/deeper/_clang-format"))
    # A style clang-format 14 cannot read makes it fail without naming a file.
    write(".clang-format", "BasedOnStyle: LLVM\nInsertBraces: true\n")
    found = check(root, tool)
    if len(found) != 1 or not found[0].startswith("clang-format failed"):
        failures.append("an unreadable .clang-format: expected one failure, got %s" % found)
    shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("self-check: " + f)
    return 1 if failures else 0


def main(argv):
    tool = shutil.which("clang-format")
    if not tool:
        print("clang-format is not installed (scripts/deps.txt lists it)")
        return 1
    if argv[1:] == ["--self-check"]:
        return self_check(tool)
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = check(argv[1], tool)
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
