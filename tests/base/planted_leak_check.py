#!/usr/bin/env python3
"""Runs the planted leak with LeakSanitizer's fast and slow unwinders, with the leak lines of
the suppressions as scripts/sanitize hands them over, and fails unless each run leaves a report
that scripts/sanitize_reports.py counts.

    planted_leak_check.py <planted_leak binary> <source dir> <build dir>
"""
import glob
import os
import subprocess
import sys
import tempfile


def main(exe, source_dir, build_dir):
    supp_file = os.path.join(source_dir, "scripts", "sanitize.supp")
    reports_py = os.path.join(source_dir, "scripts", "sanitize_reports.py")
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        lsan_supp = os.path.join(tmp, "lsan")
        with open(supp_file, encoding="utf-8") as f, open(lsan_supp, "w", encoding="utf-8") as out:
            out.writelines(line for line in f if line.startswith("leak:"))
        for fast in (0, 1):
            logs = os.path.join(tmp, "fast%d" % fast)
            os.makedirs(logs)
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = "log_path=%s/asan:detect_leaks=1:fast_unwind_on_malloc=%d" % (logs, fast)
            # clang's UBSan shares ASan's runtime and its log_path would win.
            env.pop("UBSAN_OPTIONS", None)
            env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0:exitcode=0" % lsan_supp
            env["QT_QPA_PLATFORM"] = "offscreen"
            subprocess.run([exe], env=env, check=False, timeout=120)
            found = sorted(glob.glob(os.path.join(logs, "asan.*")))
            planted = [r for r in found if "4242 byte(s)" in open(r, encoding="utf-8", errors="replace").read()]
            counted = subprocess.run([sys.executable, reports_py, supp_file, source_dir, build_dir] + planted,
                                     check=True, capture_output=True, text=True).stdout.split()
            if not planted or not counted:
                failed.append("fast_unwind_on_malloc=%d: the planted leak was %s" %
                              (fast, "not reported" if not planted else "forgiven"))
    for f in failed:
        print(f, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
