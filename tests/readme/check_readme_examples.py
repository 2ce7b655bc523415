#!/usr/bin/env python3
"""Runs the command examples of a Markdown file and compares their output with
the file's text.

An example is a ```console block: a line "$ COMMAND" is run by bash, and the
lines after it, up to the next "$ " line or the end of the block, are what it
must print (standard output and standard error as a terminal shows them).
The vboard summary line ("vboard: simulated ...") is left out of the
comparison, since it holds the wall time. A line "..." stands for one or more
lines left out.

The commands run in a scratch folder that looks like the source tree after
`make build`: the source's files and folders, build/vboard/vboard and
build/firmware/ (the images); what they write stays there.

  check_readme_examples.py README VBOARD IMAGE_DIR SOURCE_DIR
  check_readme_examples.py --self-test
"""
import os
import re
import subprocess
import sys
import tempfile

CUT = "..."
SUMMARY = re.compile(r"^vboard: simulated \S+ s, .* real time$")
TIMEOUT_S = 120


def examples(text):
    """Yields (line number, command, expected lines, line number of the first
    expected line) for each example. A command line ending in a backslash goes
    on in the next line, as in the shell."""
    in_block = False
    current = None
    continued = False
    for number, line in enumerate(text.splitlines(), 1):
        if not in_block:
            if line.strip() == "```console":
                in_block = True
            continue
        if line.strip() == "```":
            in_block = False
            if current:
                yield tuple(current)
            current = None
            continued = False
            continue
        if continued:
            current[1] += "\n" + line
            current[3] = number + 1
        elif line.startswith("$ "):
            if current:
                yield tuple(current)
            current = [number, line[2:], [], number + 1]
        elif current:
            current[2].append(line)
        continued = current is not None and not current[2] and line.endswith("\\")
    if in_block:
        raise ValueError("a ```console block is not closed")


def first_difference(expected, actual):
    """None when `actual` matches `expected` ("..." lines standing for one or
    more lines), else (index in expected, README's line, the output's line)."""
    i = 0  # next line of actual
    for e, line in enumerate(expected):
        if line == CUT:
            if i >= len(actual):
                return (e, line, "(the output ends here)")
            i += 1
            following = next((x for x in expected[e + 1:] if x != CUT), None)
            if following is None:
                return None if e + 1 == len(expected) or i < len(actual) else (e, line, "(the output ends here)")
            # The cut ends at the first later line equal to the one after it.
            while i < len(actual) and actual[i] != following:
                i += 1
            if i == len(actual):
                return (e + 1, following, "(not found after the cut)")
            continue
        if i >= len(actual):
            return (e, line, "(the output ends here)")
        if actual[i] != line:
            return (e, line, actual[i])
        i += 1
    if i < len(actual):
        return (len(expected), "(the example ends here)", actual[i])
    return None


def scratch_tree(root, vboard, image_dir, source_dir):
    os.makedirs(os.path.join(root, "build", "vboard"))
    os.symlink(os.path.abspath(vboard), os.path.join(root, "build", "vboard", "vboard"))
    os.symlink(os.path.abspath(image_dir), os.path.join(root, "build", "firmware"))
    source = os.path.abspath(source_dir)
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source, name), os.path.join(root, name))


def run(readme, vboard, image_dir, source_dir):
    with open(readme, encoding="utf-8") as f:
        found = list(examples(f.read()))
    if not found:
        print(f"{readme}: no ```console examples found")
        return 1
    with tempfile.TemporaryDirectory(prefix="readme-examples-") as cwd:
        scratch_tree(cwd, vboard, image_dir, source_dir)
        return run_in(readme, found, cwd)


def run_in(readme, found, cwd):
    failures = 0
    for number, command, expected, first_expected in found:
        try:
            result = subprocess.run(["bash", "-c", "{ " + command + "\n} 2>&1"], cwd=cwd, stdout=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            failures += 1
            print(f"{readme}:{number}: the example `{command}` did not end within {TIMEOUT_S} s")
            continue
        actual = [l for l in result.stdout.decode("utf-8", "replace").splitlines() if not SUMMARY.match(l)]
        difference = first_difference(expected, actual)
        if difference is None:
            continue
        failures += 1
        index, readme_line, output_line = difference
        where = first_expected + index
        print(f"{readme}:{number}: the example `{command}` prints other output than the README shows.\n"
              f"  first differing line, {readme}:{where}:\n"
              f"    README shows:       {readme_line}\n"
              f"    the command prints: {output_line}\n"
              f"  If this change of output is intended, update the example in {readme} to the new output\n"
              f"  (see \"Running an image\" there for how examples are written; \"...\" marks left-out lines).\n"
              f"  The whole output, the summary line left out:")
        for line in actual:
            print("    | " + line)
    print(f"{len(found)} examples, {failures} differ")
    return 1 if failures else 0


def self_test():
    """The matcher on a table of cases: each (expected, actual, first differing expected index or None)."""
    cases = [
        (["a", "b"], ["a", "b"], None),
        (["a", "b"], ["a", "c"], 1),
        (["a"], ["a", "b"], 1),              # output longer than the example
        (["a", "b"], ["a"], 1),              # output shorter
        (["a", CUT, "d"], ["a", "b", "c", "d"], None),
        (["a", CUT, "d"], ["a", "d"], 2),    # a cut stands for at least one line
        (["a", CUT, "d"], ["a", "b", "c"], 2),
        (["a", CUT], ["a", "b", "c"], None),
        (["a", CUT], ["a"], 1),
        ([CUT, "c", CUT, "e", "f"], ["a", "b", "c", "d", "e", "f"], None),
        ([CUT, "c", CUT, "e", "f"], ["a", "b", "c", "d", "e", "g"], 4),
        ([], [], None),
    ]
    bad = 0
    for expected, actual, want in cases:
        got = first_difference(expected, actual)
        got_index = None if got is None else got[0]
        if got_index != want:
            bad += 1
            print(f"first_difference({expected}, {actual}) = {got}, expected index {want}")
    text = "x\n```console\n$ echo a\na\n...\n$ true\n$ echo b \\\n  c\nb c\n```\n```sh\n$ not an example\n```\n"
    found = list(examples(text))
    if found != [(3, "echo a", ["a", CUT], 4), (6, "true", [], 7), (7, "echo b \\\n  c", ["b c"], 9)]:
        bad += 1
        print(f"examples() read {found}")
    print(f"{len(cases) + 1} cases, {bad} wrong")
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 5:
        print(__doc__)
        sys.exit(2)
    sys.exit(run(*sys.argv[1:]))
