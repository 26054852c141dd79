#!/usr/bin/env python3
"""falloff-blur as its users run it, through the built (or installed)
command and nothing of its insides: the kernel read back and refused where
it is faulty; the blur held to the exact float64 blur on every kind of
picture and every convolution route; the same picture back, with its
metadata, in every format; every picture read strictly, cut or damaged
ones refused; the output written whole or not at all, only where the user
asked, with its modes; and one line for every failure.

The cases are in test/, a module for each part of what falloff-blur does.
Without unittest options, each class of cases runs in a process of its
own, side by side; with them (test/ is on the search path), as unittest
is told: falloff_blur_test.py BLUR FALLOFF targets_test.Targets.

usage: falloff_blur_test.py FALLOFF_BLUR FALLOFF [unittest options]
"""
import importlib
import inspect
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "test"))
import common  # noqa: E402
import fixtures as fx  # noqa: E402


def run_classes_side_by_side(classes):
    """Each class of cases in a process of its own, as many at once as there
    are cores, each output shown whole once it ends: the status of them all."""
    waiting = list(classes)
    running, failed = [], []
    cores = len(os.sched_getaffinity(0))
    while waiting or running:
        while waiting and len(running) < cores:
            name = waiting.pop(0)
            running.append((name, subprocess.Popen([sys.executable, __file__, common.BLUR,
                                                    common.FALLOFF, name],
                                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)))
        name, process = running.pop(0)
        output = process.communicate()[0].decode(errors="replace")
        print(f"== {name}\n{output}", end="", flush=True)
        if process.returncode != 0:
            failed.append(name)
    print(f"falloff_blur_test.py: {len(classes) - len(failed)} of {len(classes)} classes passed"
          + (f"; failed: {', '.join(failed)}" if failed else ""))
    return 1 if failed else 0


def test_classes():
    """Every class of cases in test/, as "module.Class"."""
    names = []
    for file in sorted(os.listdir(os.path.join(HERE, "test"))):
        if not file.endswith("_test.py"):
            continue
        module = importlib.import_module(file[:-3])
        for name, value in inspect.getmembers(module, inspect.isclass):
            if issubclass(value, unittest.TestCase) and value.__module__ == module.__name__:
                names.append(f"{module.__name__}.{name}")
    return names


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    common.BLUR, common.FALLOFF = (os.path.abspath(p) if os.sep in p else shutil.which(p)
                                   for p in sys.argv[1:3])
    common.SANITIZED = b"__asan_init" in fx.read_file(common.BLUR)
    for need in ("convert", "identify"):
        if not shutil.which(need):
            print(f"falloff_blur_test.py: needs ImageMagick's {need} (Debian package imagemagick)",
                  file=sys.stderr)
            return 2
    if len(sys.argv) == 3:  # every class, side by side
        return run_classes_side_by_side(test_classes())
    program = unittest.main(module=None, argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=1)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
