#!/usr/bin/env python3
"""Fails when a C++ source of ours differs from .clang-format (clang-format --dry-run --Werror).

    check_format.py <source root>
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys

SKIPPED = {"build", ".git", ".cache"}


def sources(root):
    for base, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                yield os.path.join(base, name)


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    tool = shutil.which("clang-format")
    if not tool:
        print("clang-format is not installed (scripts/deps.txt lists it)")
        return 1
    files = list(sources(argv[1]))

    def differing(batch):
        run = subprocess.run([tool, "--dry-run", "--Werror", "--style=file"] + batch,
                             capture_output=True, text=True, cwd=argv[1])
        return [f for f in batch if f in run.stderr] if run.returncode else []

    batches = [files[i:i + 20] for i in range(0, len(files), 20)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        drifted = [f for found in pool.map(differing, batches) for f in found]
    for f in drifted:
        print("%s: differs from .clang-format; run clang-format -i on it" % os.path.relpath(f, argv[1]))
    return 1 if drifted else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
