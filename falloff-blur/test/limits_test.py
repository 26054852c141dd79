"""Every limit a run can meet ends in one line and status 1 with nothing
left behind, or in the whole output: memory, processes, the stack, the
file size, and the libraries' settings in the environment. No case may
hang: each runs under a timeout that fails it."""
import os
import resource
import shutil
import subprocess
import time

import numpy as np

import common
from common import Case, address_limit, as_nobody, blur, fx


class Limits(Case):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.chmod(cls.folder, 0o777)  # where the user nobody works too
        rng = np.random.default_rng(37)
        cls.k = os.path.join(cls.folder, "k15.pgm")
        fx.write_file(cls.k, common.falloff("-maxval", 65535, "-weight", 0.3, 15))
        cls.k5 = os.path.join(cls.folder, "k5.pgm")
        fx.write_file(cls.k5, common.falloff("-maxval", 65535, 5))
        cls.noise = os.path.join(cls.folder, "noise.png")
        fx.write_file(cls.noise, fx.png(rng.integers(0, 256, (400, 500, 3), dtype=np.uint8)))
        cls.small = os.path.join(cls.folder, "small.png")
        fx.write_file(cls.small, fx.png(rng.integers(0, 256, (150, 200, 3), dtype=np.uint8)))
        for name in ("k15.pgm", "k5.pgm", "noise.png", "small.png"):
            os.chmod(os.path.join(cls.folder, name), 0o644)
        # A copy nobody may run: a build folder may be closed to the user.
        cls.program = os.path.join(cls.folder, "falloff-blur")
        shutil.copy(common.BLUR, cls.program)
        os.chmod(cls.program, 0o755)

    def assert_whole_or_one_line(self, r, what, target):
        """Either the output whole, or one line and status 1; no temporary
        file either way."""
        err = r.stderr.decode(errors="replace")
        if r.returncode == 0:
            self.assertEqual(err, "", what)
            self.assertTrue(os.path.getsize(target) > 0, what)
        else:
            self.assert_refused(r, what)
        self.assertEqual(self.leftovers(), [], what)

    def address_space_at_start(self):
        """The address space falloff-blur takes with its libraries loaded,
        waiting for its picture, in bytes."""
        fifo = self.path("waiting.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        process = subprocess.Popen([common.BLUR, self.k5, fifo, self.path("waiting.png")],
                                   stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                with open(f"/proc/{process.pid}/status") as status:
                    sizes = [int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:")]
                with open(f"/proc/{process.pid}/task/{process.pid}/wchan") as wchan:
                    waiting = wchan.read() in ("wait_for_partner", "fifo_open", "pipe_read")
                if waiting and sizes:
                    return sizes[0]
                time.sleep(0.01)
            self.fail("falloff-blur never came to wait for its picture")
        finally:
            process.terminate()  # which takes its temporary file with it
            process.wait()

    def test_an_address_space_too_small_for_anything_but_a_line(self):
        if address_limit(1) is None:
            self.skipTest("AddressSanitizer's shadow memory needs more than any limit here")
        # From too little to start libvips, through too little for the
        # blur's threads or its transform, to enough; a GIF among them
        # (its colour quantiser runs OpenMP regions). Below the start's own
        # address space the dynamic linker cannot load the libraries, and
        # says so itself: those limits are left out.
        start = self.address_space_at_start()
        for mib in (120, 140, 160, 200, 300, 400, 600, 800):
            if mib << 20 < start:
                continue
            for source, kernel, target in ((self.small, self.k, "as.png"), (self.noise, self.k, "as.gif"),
                                           (self.noise, self.k5, "as.jpg")):
                name = f"{os.path.basename(source)} into {target} in {mib} MiB"
                with self.subTest(name):
                    path = self.path(target)
                    if os.path.exists(path):
                        os.remove(path)
                    r = blur(kernel, source, path, preexec=address_limit(mib << 20), timeout=60)
                    self.assert_whole_or_one_line(r, name, path)

    def test_the_blur_refused_in_a_line_saying_what_it_needs(self):
        if address_limit(1) is None:
            self.skipTest("AddressSanitizer's shadow memory needs more than the limit")
        # 1001 cells by FFT need more than 64 MiB beside what the start takes.
        picture = self.write("square.png", fx.png(np.zeros((1500, 2000), dtype=np.uint8)))
        kernel = self.kernel("-raw", "-maxval", 65535, "-weight", 0.05, 1001)
        limit = self.address_space_at_start() + (40 << 20)
        r = blur(kernel, picture, self.path("square-out.png"), preexec=address_limit(limit), timeout=60)
        self.assert_refused(r, "1001 cells in 40 MiB beside the start", "square.png: ",
                            "not enough memory to blur it: it needs", "MiB", "ulimit -v")
        self.assertEqual(self.leftovers(), [])

    def test_a_gif_whose_canvas_is_beyond_memory(self):
        if address_limit(1) is None:
            self.skipTest("AddressSanitizer's shadow memory needs more than the limit")
        # 35 bytes: a 1 x 1 screen whose one 1 x 1 frame lies at (32768,
        # 32660), so that the canvas is 32769 x 32661 pixels, 4.3 GB.
        frame = b"," + (32768).to_bytes(2, "little") + (32660).to_bytes(2, "little") + b"\1\0\1\0\0"
        bomb = b"GIF89a\1\0\1\0\x80\0\0\0\0\0\xff\xff\xff" + frame + b"\2\2\x04\x0a\0;"
        source = self.write("bomb.gif", bomb)
        r = blur(self.k5, source, self.path("bomb.png"), preexec=address_limit(4 << 30), timeout=60)
        self.assert_refused(r, "a GIF bomb in 4 GiB", "bomb.gif: ", "not enough memory")
        self.assertFalse(os.path.exists(self.path("bomb.png")))
        self.assertEqual(self.leftovers(), [])

    def test_few_processes_as_an_unprivileged_user(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as the user nobody")
        target = os.path.join(self.folder, "nproc.png")
        # The limit counts every process of the user: nobody's may be
        # another test's, run beside this one. A user of its own, by this
        # test's process ID, has none but these.
        lonely_uid = 100000 + os.getpid() % 100000
        for processes in (1, 2, 3, 4, 6, 8, 12, 16, 32):
            for output in ("nproc.png", "nproc.gif"):
                name = f"{output} with {processes} processes"
                with self.subTest(name):
                    target = self.path(output)
                    if os.path.exists(target):
                        os.remove(target)

                    def limited(n=processes):
                        resource.setrlimit(resource.RLIMIT_NPROC, (n, n))
                        as_nobody(lonely_uid)
                    r = blur(self.k, self.noise, target, preexec=limited, program=self.program, timeout=60)
                    self.assert_whole_or_one_line(r, name, target)
                    if processes == 1:  # not even the run's own threads
                        self.assert_refused(r, name, "noise.png: ", "cannot start a thread")

    def test_a_huge_stack_limit_within_an_address_space_limit(self):
        if address_limit(1) is None:
            self.skipTest("AddressSanitizer's shadow memory needs more than the limit")

        def limits():
            resource.setrlimit(resource.RLIMIT_STACK, (4000000 << 10, 4000000 << 10))
            resource.setrlimit(resource.RLIMIT_AS, (3000000 << 10, 3000000 << 10))
        r = blur(self.k5, self.small, self.path("stack.png"), preexec=limits, timeout=60)
        self.assert_written(r, "a 4 GB stack limit in 3 GB of address space")

    def test_the_environment(self):
        profile_folder = self.path("cwd")
        os.makedirs(profile_folder, exist_ok=True)
        cases = [("OMP_NUM_THREADS=0", {"OMP_NUM_THREADS": "0"}, "OMP_NUM_THREADS: "),
                 ("OMP_NUM_THREADS=-1", {"OMP_NUM_THREADS": "-1"}, "OMP_NUM_THREADS: "),
                 ("OMP_NUM_THREADS=abc", {"OMP_NUM_THREADS": "abc"}, "OMP_NUM_THREADS: "),
                 ("OMP_PROC_BIND=xyz", {"OMP_PROC_BIND": "xyz"}, "OMP_PROC_BIND: "),
                 ("VIPS_CONCURRENCY=abc", {"VIPS_CONCURRENCY": "abc"}, "VIPS_CONCURRENCY: "),
                 ("VIPS_CONCURRENCY=0", {"VIPS_CONCURRENCY": "0"}, "VIPS_CONCURRENCY: "),
                 ("VIPS_CONCURRENCY=2000", {"VIPS_CONCURRENCY": "2000"}, "VIPS_CONCURRENCY: "),
                 ("OMP_NUM_THREADS=4", {"OMP_NUM_THREADS": "4"}, None),
                 ("VIPS_CONCURRENCY=2", {"VIPS_CONCURRENCY": "2"}, None),
                 ("libvips' printing settings", {"VIPS_LEAK": "1", "VIPS_INFO": "1", "VIPS_WARNING": "1",
                                                 "VIPS_PROFILE": "1", "VIPS_PROGRESS": "1"}, None),
                 ("G_DEBUG=fatal-warnings", {"G_DEBUG": "fatal-warnings"}, None)]
        # A PNG whose tIME its reader warns of: a warning passed over, which
        # G_DEBUG=fatal-warnings would make fatal.
        dated = self.write("dated.png", fx.png(np.zeros((20, 30), dtype=np.uint8),
                                               chunks=[(b"tIME", b"\x07\xe9\x0d\x28\x19\x3d\x3d")]))
        for name, settings, says in cases:
            for target in ("env.png", "env.gif"):
                with self.subTest(f"{name}, {target}"):
                    env = dict(os.environ, **settings)
                    r = blur(self.k5, dated, self.path(target), env=env, cwd=profile_folder, timeout=60)
                    if says:
                        self.assert_refused(r, name, says)
                    else:
                        self.assert_written(r, name)
                    self.assertEqual(os.listdir(profile_folder), [], f"{name}: a file written beside it")
                    self.assertEqual(self.leftovers(), [], name)
