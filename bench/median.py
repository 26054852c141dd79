#!/usr/bin/python3
"""Medians from hyperfine JSON files. usage: median.py times FILE...
Prints, per command (in the files' order), the median over all files of
its wall times, in seconds, space-separated."""
import json
import statistics
import sys

runs = {}
for path in sys.argv[2:]:
    for i, result in enumerate(json.load(open(path))["results"]):
        runs.setdefault(i, []).extend(result["times"])
print(" ".join("%.6f" % statistics.median(runs[i]) for i in sorted(runs)))
