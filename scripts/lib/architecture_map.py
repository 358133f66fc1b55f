#!/usr/bin/env python3
"""Fails when a map of the code names a function, type, target or file the
tree no longer has.

What is looked up, in the map's code spans (`...`) and in its fenced
diagrams:
- a path (a name with a slash, or a file name with a known extension) must
  name a file or folder of the tree, whole or as its last parts; a
  placeholder (`src/screens/<feature>/`) ends the path where it starts. A
  route (`/api/action`) or a name with a slash that is no path
  (`veltrano/feature-boundaries`, an ESLint rule) must appear in a source;
- an identifier, plain or qualified (`App::spawn`, `Runtime::io()`,
  `SessionController.submit`), must have each of its parts as a whole word
  in a source;
- a name with hyphens (`veltrano-server`) must appear in a source;
- in the diagrams only paths and the library and program names
  (`veltrano...`) are looked up, the rest being prose.
Spans holding spaces or other characters are prose and are not looked up.
The sources are the tree's files other than Markdown and this checker with
its test, as git lists them (tracked, or new and not ignored), so neither
the maps nor the stale names in the checker's cases vouch for a name.

Usage: architecture_map.py [MAP...]   (default: ARCHITECTURE.md of the tree)
"""

import os
import re
import subprocess
import sys

FILE_EXTENSIONS = (
    "c cc cpp h hpp ts tsx js mjs cjs json css html py sh txt cmake md toml yml yaml png svg ico"
).split()

IDENTIFIER = re.compile(r"~?[A-Za-z_]\w*(?:(?:::|\.)~?[A-Za-z_]\w*)*(?:\(\))?")
HYPHENATED = re.compile(r"[A-Za-z_][\w]*(?:-[\w]+)+")
FILE_NAME = re.compile(r"[\w.-]+\.(?:" + "|".join(FILE_EXTENSIONS) + r")")
PATH_CHARS = re.compile(r"/?[\w.<>-]+(?:/[\w.<>-]*)*")
WORD = re.compile(r"[A-Za-z_]\w*")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
FENCE = re.compile(r"^```[^\n]*\n(.*?)^```", re.S | re.M)
DIAGRAM_PATH = re.compile(r"[\w.-]+(?:/[\w.<>-]+)+/?")
DIAGRAM_NAME = re.compile(r"\bveltrano[\w-]*")
# The checker and its cases, which name stale names on purpose.
OWN_FILES = {"scripts/lib/architecture_map.py", "scripts/lib/architecture_map_test.py"}


class Tree:
    """The files of a tree with their text: what the map's names are looked
    up in."""

    def __init__(self, files):
        # files: {relative path: text or None (not text)}
        self.paths = set()
        self.suffixes = set()
        for path in files:
            parts = path.split("/")
            for end in range(1, len(parts) + 1):
                self.paths.add("/".join(parts[:end]))
                for start in range(end):
                    self.suffixes.add("/".join(parts[start:end]))
        sources = [text for path, text in files.items() if text is not None
                   and not path.endswith(".md")]
        self.text = "\n".join(sources)
        self.words = set(WORD.findall(self.text))

    def has_path(self, path):
        return path in self.paths or path in self.suffixes

    def mentions(self, literal):
        return literal in self.text


def looks_like_path(token):
    return "/" in token or FILE_NAME.fullmatch(token) is not None


def check_path(token, tree):
    if token.startswith("/"):
        return tree.mentions(token)
    path = token.split("<", 1)[0].rstrip("/")
    if path and tree.has_path(path):
        return True
    return tree.mentions(token)


def check_identifier(token, tree):
    parts = re.split(r"::|\.", token.removesuffix("()"))
    return all(part.lstrip("~") in tree.words for part in parts)


def check_span(token, tree):
    """True or False for a name looked up, None for prose."""
    if looks_like_path(token):
        return check_path(token, tree) if PATH_CHARS.fullmatch(token) else None
    if IDENTIFIER.fullmatch(token):
        return check_identifier(token, tree)
    if HYPHENATED.fullmatch(token):
        return tree.mentions(token)
    return None


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def stale_names(map_text, tree):
    """(line, name) for each name in `map_text` that `tree` lacks."""
    found = []
    for fence in FENCE.finditer(map_text):
        for pattern, check in ((DIAGRAM_PATH, check_path), (DIAGRAM_NAME, check_span)):
            for m in pattern.finditer(fence.group(1)):
                if check(m.group(0), tree) is False:
                    found.append((line_of(map_text, fence.start(1) + m.start()), m.group(0)))
    # The diagrams blanked out, lines kept, so no code span starts in one.
    prose = FENCE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), map_text)
    for m in CODE_SPAN.finditer(prose):
        token = " ".join(m.group(2).split())
        if check_span(token, tree) is False:
            found.append((line_of(map_text, m.start()), token))
    return sorted(found)


def tree_files(root):
    """The tree's files, as git lists them; every file below `root` but
    build trees and installed packages when it is no git checkout."""
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout.decode().split("\0")
        paths = [path for path in listed if path]
    except (OSError, subprocess.CalledProcessError):
        paths = []
        for folder, subfolders, names in os.walk(root):
            subfolders[:] = [name for name in subfolders if name not in (".git", "node_modules")
                             and not name.startswith("build")]
            paths += [os.path.relpath(os.path.join(folder, name), root) for name in names]
    files = {}
    for path in paths:
        if path in OWN_FILES:
            continue
        try:
            with open(os.path.join(root, path), encoding="utf-8") as file:
                files[path] = file.read()
        except (OSError, UnicodeDecodeError):
            # Binary, or listed but deleted: a path, not a source.
            files[path] = None
    return files


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    maps = argv[1:] or [os.path.join(root, "ARCHITECTURE.md")]
    tree = Tree(tree_files(root))
    stale = 0
    for map_path in maps:
        with open(map_path, encoding="utf-8") as file:
            for line, name in stale_names(file.read(), tree):
                print(f"{map_path}:{line}: `{name}` names nothing in the tree")
                stale += 1
    if stale:
        print(f"{stale} stale name(s): rename them to the code's, or drop them")
        return 1
    print(f"every name in {', '.join(os.path.basename(m) for m in maps)} is in the tree")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
