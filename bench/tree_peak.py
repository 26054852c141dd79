#!/usr/bin/env python3
"""The peak memory of a command and every process it starts, at once: the
sum of their resident sets (VmRSS), sampled every 5 ms, for a batch of
processes whose single peaks /usr/bin/time cannot add up. Prints the
command's seconds and its peak in MiB; its own status is the command's.
usage: tree_peak.py COMMAND [ARG...]"""
import os
import subprocess
import sys
import time


def group_rss_kib(group):
    """The resident sets of the processes in process group group, summed."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != group:  # the process group, after state and parent
                continue
            with open(f"/proc/{entry}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            continue  # it ended meanwhile
    return total


def main(command):
    if not command:
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    start = time.monotonic()
    run = subprocess.Popen(command, start_new_session=True)
    peak = 0
    while run.poll() is None:
        peak = max(peak, group_rss_kib(run.pid))
        time.sleep(0.005)
    print(f"{time.monotonic() - start:.3f} {peak / 1024:.1f}")
    return run.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
