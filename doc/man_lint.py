#!/usr/bin/env python3
"""Finds words that a manual page glues together: the alternating-font
macros (.BR, .BI, .IB, .IR, .RB, .RI) join their arguments with no space,
so two arguments that meet letter to letter, as in ".BR \\-\\-version : a
full disk", render as one word ("afulldisk"). groff -ww says nothing of it.
Prints each such line and exits 1; exits 0 when there is none.

usage: man_lint.py PAGE..."""
import re
import shlex
import sys

ALTERNATING = re.compile(r"^\.(BR|BI|IB|IR|RB|RI)\s")


def word_edge(text, end):
    """Whether text ends (or, with end false, starts) with a letter or
    digit, escapes such as \\- and \\(mu counting as part of a word."""
    plain = re.sub(r"\\\(..|\\.", "x", text)
    if not plain:
        return False
    return (plain[-1] if end else plain[0]).isalnum()


def glued(line):
    """The pairs of arguments of an alternating-font line that meet letter
    to letter."""
    try:
        args = shlex.split(line.split(None, 1)[1].replace("\\", "\\\\"), posix=True)
    except ValueError:
        return [("(unbalanced quotes)", "")]
    return [(a, b) for a, b in zip(args, args[1:]) if word_edge(a, True) and word_edge(b, False)]


def main(paths):
    if not paths:
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    found = 0
    for path in paths:
        for number, line in enumerate(open(path, encoding="utf-8"), 1):
            if ALTERNATING.match(line):
                for a, b in glued(line.rstrip("\n")):
                    print(f"{path}:{number}: \"{a}\" and \"{b}\" render as one word: {line.strip()}")
                    found += 1
    if found == 0:
        print(f"man_lint.py: no glued words in {' '.join(paths)}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
