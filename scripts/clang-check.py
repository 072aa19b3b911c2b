#!/usr/bin/env python3
"""Checks that every source of a configured build also compiles with clang.

Reads the build's compile_commands.json (made by the gcc test build), runs each command
again with clang++ -fsyntax-only: parsing, templates and constant evaluation, no code
generation, so it costs a fraction of a second build. Fails on any clang error; clang's
warnings are shown. Usage: clang-check.py BUILD_DIR [JOBS]
"""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys


def clang_command(entry, clang):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [clang, "-fsyntax-only"], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg not in ("-c",) and not arg.startswith("-fsanitize"):
            out.append(arg)
    return out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    clang = shutil.which("clang++")
    if not clang:
        sys.exit("clang-check: clang++ is not installed (scripts/install-deps.sh installs it)")
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if e["file"].endswith(".cpp")]

    def run(entry):
        done = subprocess.run(clang_command(entry, clang), cwd=entry["directory"], capture_output=True, text=True)
        return entry["file"], done.returncode, done.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, code, text in pool.map(run, entries):
            if text:
                sys.stderr.write(text)
            failed += code != 0
    print(f"clang-check: {len(entries)} sources, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
