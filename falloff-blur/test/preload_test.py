"""Under the faketime wrapper (a suite run as reproducible-build checks run
it, faketime -f +400d ctest): libfaketime that gives up in its constructor,
before main, ends the run in one line of what it printed; and a run as
nobody, which cannot open the wrapper's clock state (its user's alone),
goes without the preload, so that it neither dies of nor leaves behind
the state libfaketime makes under a process ID. Elsewhere there is no
preload to test, and the class says so."""
import os
import shutil
import unittest

import numpy as np

import common
from common import Case, as_nobody, blur, fx


def under_the_wrapper():
    preloads = os.environ.get("LD_PRELOAD", "").replace(":", " ").split()
    return "FAKETIME_SHARED" in os.environ and any(
        os.path.basename(p).startswith("libfaketime") for p in preloads)


class Preload(Case):
    @classmethod
    def setUpClass(cls):
        if not under_the_wrapper():
            raise unittest.SkipTest("not run under the faketime wrapper (faketime -f +400d ctest)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root, to run as the user nobody")
        super().setUpClass()
        os.chmod(cls.folder, 0o777)  # where the user nobody writes too
        cls.k = fx.write_file(os.path.join(cls.folder, "k5.pgm"), common.falloff("-maxval", 65535, 5))
        rng = np.random.default_rng(41)
        cls.small = fx.write_file(os.path.join(cls.folder, "small.png"),
                                  fx.png(rng.integers(0, 256, (30, 40, 3), dtype=np.uint8)))
        for path in (cls.k, cls.small):
            os.chmod(path, 0o644)
        # A copy nobody may run: a build folder may be closed to the user.
        cls.program = os.path.join(cls.folder, "falloff-blur")
        shutil.copy(common.BLUR, cls.program)
        os.chmod(cls.program, 0o755)

    def nobody_with_stale_state(self, drop):
        """A run as nobody whose process ID a process that ended by _exit
        had before, its libfaketime semaphore left in /dev/shm (planted, or
        there already); drop is the set-up that becomes nobody. Returns the
        run and the objects of that ID it left, the planted one removed."""
        record = self.path("record")

        def set_up():
            pid = os.getpid()  # exec keeps it
            there = sorted(f for f in os.listdir("/dev/shm") if f.endswith(f"_{pid}"))
            stale = f"/dev/shm/sem.faketime_sem_{pid}"
            planted = not os.path.exists(stale)
            if planted:
                os.close(os.open(stale, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
            fx.write_file(record, " ".join([str(pid), str(int(planted))] + there).encode())
            drop()
        target = self.path("out.png")
        if os.path.exists(target):
            os.remove(target)
        r = blur(self.k, self.small, target, preexec=set_up, program=self.program, timeout=60)
        pid, planted, *there = fx.read_file(record).decode().split()
        if planted == "1":
            os.unlink(f"/dev/shm/sem.faketime_sem_{pid}")
        left = sorted(f for f in os.listdir("/dev/shm") if f.endswith(f"_{pid}") and f not in there)
        for name in left:
            os.unlink(os.path.join("/dev/shm", name))
        return r, left

    def test_a_preload_that_gives_up_before_main_ends_in_one_line(self):
        def nobody_keeping_the_environment():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
        r, _ = self.nobody_with_stale_state(nobody_keeping_the_environment)
        self.assert_refused(r, "libfaketime's exit before main",
                            "falloff-blur: a library ended the run before it began: libfaketime: ",
                            "sem_open failed")

    def test_a_run_as_nobody_goes_without_the_preload(self):
        r, left = self.nobody_with_stale_state(as_nobody)
        self.assert_written(r, "as nobody beside a stale semaphore")
        self.assertEqual(left, [], "libfaketime's state left under the run's process ID")
