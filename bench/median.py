#!/usr/bin/env python3
"""Medians from hyperfine JSON files. usage: median.py FILE...
Prints, per command (in the files' order), the median over all files of
its wall times, in seconds, space-separated."""
import json
import statistics
import sys


def medians(paths):
    """Per command, the median of its wall times over all files; and how many
    runs the first command had."""
    runs = {}
    for path in paths:
        for i, result in enumerate(json.load(open(path))["results"]):
            runs.setdefault(i, []).extend(result["times"])
    return [statistics.median(runs[i]) for i in sorted(runs)], len(runs[0])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(print("usage: median.py FILE...", file=sys.stderr) or 2)
    print(" ".join("%.6f" % m for m in medians(sys.argv[1:])[0]))
