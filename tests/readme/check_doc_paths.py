#!/usr/bin/env python3
"""Checks that the files and folders the documents name exist.

Two kinds of names are checked in each Markdown file given:
- a `code span` that looks like a path (it has a "/" or ends in a source
  file's extension), found when some file or folder of the tree is that path
  or ends with it ("parts/board_pins.cpp" names vboard/src/parts/board_pins.cpp);
  "*" matches as in a shell;
- each entry of a folder tree (a plain fenced block whose first line is a
  name and, two spaces or more after it, its description), joined to the folders it is
  indented under.
Names with a placeholder ("<program>") and names under build/ are left out.

And every folder directly inside each folder given with --complete (relative to
SOURCE_DIR) must be an entry of a folder tree of the documents, so that a new
folder comes with its line.

  check_doc_paths.py SOURCE_DIR [--complete FOLDER]... FILE.md...
  check_doc_paths.py --self-test
"""
import fnmatch
import os
import re
import sys

EXTENSIONS = (".cpp", ".h", ".txt", ".yaml", ".sh", ".py", ".md", ".cmake")
SPAN = re.compile(r"`([^`\s]+)`")
PATHLIKE = re.compile(r"^[A-Za-z0-9_.\-/*]+$")
FIELD_GAP = re.compile(r"\s{2,}")
FENCE = re.compile(r"^\s*```(\w*)\s*$")


def tree_paths(root):
    """Every file and folder under root, relative, folders without a trailing /."""
    out = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in (".git", "build")]
        rel = os.path.relpath(folder, root)
        if rel != ".":
            out.add(rel)
        for f in files:
            out.add(os.path.normpath(os.path.join(rel, f)))
    return out


def span_names(text):
    """(line, name) of each code span outside fenced blocks that names a path."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced:
            continue
        for name in SPAN.findall(line):
            if not PATHLIKE.match(name) or name.startswith(("build/", "/", "-")):
                continue
            if "/" in name or (name.endswith(EXTENSIONS) and not name.startswith(".")):
                yield number, name


def tree_names(text):
    """(line, path) of each entry of each folder tree."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        i += 1
        if not fence:
            continue
        block_start = i
        while i < len(lines) and not FENCE.match(lines[i]):
            i += 1
        block = lines[block_start:i]
        i += 1
        if fence.group(1) not in ("", "text") or not block:
            continue
        first = FIELD_GAP.split(block[0].strip(), 1)
        if block[0].startswith(" ") or " " in first[0] or first[0].startswith("build/"):
            continue
        if len(first) < 2 and not first[0].endswith("/"):
            continue
        stack = []  # (indent, folder path)
        description_column = None  # the leftmost column a description starts in
        for offset, line in enumerate(block):
            if not line.strip():
                continue
            indent = len(line) - len(line.lstrip(" "))
            if description_column is not None and indent >= description_column:
                continue  # a description goes on
            gap = FIELD_GAP.search(line, indent)
            if gap:
                description_column = min(gap.end(), description_column or gap.end())
            while stack and stack[-1][0] >= indent:
                stack.pop()
            parent = stack[-1][1] if stack else ""
            field = FIELD_GAP.split(line.strip(), 1)[0]
            for name in (n.strip() for n in field.split(",")):
                if not name or "<" in name:
                    continue
                path = parent + name
                yield block_start + offset + 1, path.rstrip("/")
                if name.endswith("/"):
                    stack.append((indent, path))


def found(name, paths):
    for p in paths:
        if fnmatch.fnmatchcase(p, name) or fnmatch.fnmatchcase(p, "*/" + name):
            return True
    return False


def run(root, files, complete=()):
    paths = tree_paths(root)
    missing = 0
    checked = 0
    in_trees = set()
    for doc in files:
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        for number, name in list(span_names(text)):
            checked += 1
            if not found(name.rstrip("/"), paths):
                missing += 1
                print(f"{doc}:{number}: `{name}` names no file or folder of the source tree")
        for number, path in list(tree_names(text)):
            checked += 1
            listed = path
            while listed:  # "src/time/" under vboard/ lists vboard/src as well
                in_trees.add(listed)
                listed = os.path.dirname(listed)
            if path not in paths:
                missing += 1
                print(f"{doc}:{number}: the folder tree's entry {path} is not in the source tree")
    unlisted = 0
    for folder in complete:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            path = os.path.normpath(os.path.join(folder, name))
            if os.path.isdir(os.path.join(root, path)) and path not in in_trees:
                unlisted += 1
                print(f"{path}/ is in no folder tree of {', '.join(files)}: add its line, saying what it holds")
    print(f"{checked} names checked, {missing} not found; {unlisted} folders not listed")
    if missing:
        print("When a file or folder moves, the documents that name it move with it.")
    return 1 if missing or unlisted or checked == 0 else 0


def self_test():
    text = "\n".join([
        "A ```` ```sh ```` block is no fence.",
        "See `a/b.h`, `c.cpp`, `x/<name>/`, `build/y`, `--opt`, `.bin`, `TIM1->CNT`, `not a path`.",
        "```",
        "top/",
        "  tops.txt",
        "  sub/               a folder",
        "    leaf.txt         a file,",
        "                     its description goes on",
        "  one/, two/         two folders",
        "  three/           a shorter gap",
        "                     and its description going on",
        "  <name>/            a placeholder",
        "other.txt            at the top",
        "```",
        "```text",
        " a snapshot, not a tree",
        "```",
        "```sh",
        "make/  not a tree either",
        "```",
    ])
    bad = 0
    spans = list(span_names(text))
    if spans != [(2, "a/b.h"), (2, "c.cpp")]:
        bad += 1
        print(f"span_names read {spans}")
    tree = [p for _, p in tree_names(text)]
    want = ["top", "top/tops.txt", "top/sub", "top/sub/leaf.txt", "top/one", "top/two", "top/three", "other.txt"]
    if tree != want:
        bad += 1
        print(f"tree_names read {tree}, expected {want}")
    paths = {"src", "src/parts", "src/parts/board_pins.cpp", "src/parts/hd44780_bus.cpp"}
    for name, want_found in [("parts/board_pins.cpp", True), ("board_pins.cpp", True), ("src/parts", True),
                             ("parts/hd44780_*", True), ("pins.cpp", False), ("src/part", False)]:
        if found(name, paths) != want_found:
            bad += 1
            print(f"found({name}) is not {want_found}")
    print(f"9 cases, {bad} wrong")
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    args = sys.argv[2:]
    complete = []
    while len(args) >= 2 and args[0] == "--complete":
        complete.append(args[1])
        args = args[2:]
    if len(sys.argv) < 3 or not args:
        print(__doc__)
        sys.exit(2)
    sys.exit(run(sys.argv[1], args, complete))
