#!/usr/bin/env python3
"""Runs clang-tidy over Veltrano's own C++ sources, as a build tree compiles them.

    clang_tidy.py BUILD_DIR [--jobs N] [--cache DIR] [--clang-tidy BINARY]

Reads BUILD_DIR's compile_commands.json and checks every source file below
core/, platform/, server/ and desktop/ (their tests too) with the checks of
the repository's .clang-tidy. GCC's precompiled headers are left out of the
commands: clang cannot read them, and every file includes what it uses.

A file that passed is remembered in the cache folder under a digest of
everything its check reads: the clang-tidy version, .clang-tidy, the command,
and the contents of the source and of every header the build's dependency
log lists for its object. An unchanged file is then not checked again.

Prints each finding and a summary; exits 1 when any file has a finding.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

OWN_CODE = ("core", "platform", "server", "desktop")


def file_digest(path, memo):
    """The SHA-256 of a file's contents (memoised; a missing file hashes as such)."""
    if path not in memo:
        try:
            with open(path, "rb") as f:
                memo[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            memo[path] = "missing"
    return memo[path]


def dependencies(build_dir):
    """Object path (relative to the build folder) -> the files it was compiled from."""
    out = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True,
                         text=True, check=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


def tidy_command(entry):
    """The entry's compiler arguments without GCC's precompiled header."""
    args = shlex.split(entry["command"])
    kept, i = [args[0]], 1
    while i < len(args):
        if args[i] == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            i += 2
            continue
        if args[i] != "-Winvalid-pch":
            kept.append(args[i])
        i += 1
    return kept


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--cache", default=os.path.expanduser("~/.cache/veltrano/clang-tidy"))
    parser.add_argument("--clang-tidy", default="clang-tidy-19")
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = [e for e in json.load(f)
                   if os.path.relpath(e["file"], root).split(os.sep)[0] in OWN_CODE]
    version = subprocess.run([args.clang_tidy, "--version"], capture_output=True, text=True,
                             check=True).stdout
    with open(os.path.join(root, ".clang-tidy"), "rb") as f:
        config = f.read()
    deps = dependencies(build_dir)
    os.makedirs(args.cache, exist_ok=True)

    # The database clang-tidy reads: the same commands, less the PCH.
    tidy_dir = os.path.join(build_dir, "clang-tidy")
    os.makedirs(tidy_dir, exist_ok=True)
    database = []
    memo = {}
    work = []
    for entry in entries:
        command = tidy_command(entry)
        database.append({"directory": entry["directory"], "file": entry["file"],
                         "arguments": command})
        # Paths are hashed relative to the checkout, so that another clone
        # (CI's) finds what this one checked.
        key = hashlib.sha256()
        key.update(version.encode())
        key.update(config)
        key.update("\0".join(command).replace(root, "").encode())
        key.update(file_digest(entry["file"], memo).encode())
        output = entry.get("output") or ""
        for dep in deps.get(output, []):
            path = dep if os.path.isabs(dep) else os.path.join(build_dir, dep)
            key.update(path.replace(root, "").encode())
            key.update(file_digest(path, memo).encode())
        work.append((entry["file"], key.hexdigest()))
    with open(os.path.join(tidy_dir, "compile_commands.json"), "w") as f:
        json.dump(database, f)

    todo = [(path, key) for path, key in work
            if not os.path.exists(os.path.join(args.cache, key))]
    print(f"clang-tidy: {len(work)} files, {len(work) - len(todo)} unchanged since they passed")

    def check(item):
        path, key = item
        # The embedded page's files are string literals longer than the
        # 65,536 characters every compiler must take (GCC and clang take any).
        result = subprocess.run([args.clang_tidy, "-p", tidy_dir, "--quiet",
                                 "--extra-arg=-Wno-overlength-strings", path],
                                capture_output=True, text=True)
        findings = result.stdout.splitlines()
        if result.returncode == 0 and not re.search(r": (warning|error): ", result.stdout):
            open(os.path.join(args.cache, key), "w").close()
            return path, None
        return path, "\n".join(findings + result.stderr.splitlines()[-5:])

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, report in pool.map(check, todo):
            if report is not None:
                failed += 1
                print(report, flush=True)
    print(f"clang-tidy: {len(work) - failed} files clean, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
