"""The output written whole or not at all, only where the user asked."""
import errno
import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time

import numpy as np

import common
from common import Case, as_nobody, blur, falloff, fx


class Targets(Case):
    """The output written whole or not at all, only where the user asked,
    with the modes and owners a user expects."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.chmod(cls.folder, 0o777)  # where the user nobody works too
        rng = np.random.default_rng(3)
        cls.k = os.path.join(cls.folder, "k.pgm")
        fx.write_file(cls.k, falloff("-maxval", 65535, "-weight", 0.3, 5))
        cls.noise = os.path.join(cls.folder, "noise.png")
        fx.write_file(cls.noise, fx.png(rng.integers(0, 256, (300, 400), dtype=np.uint8)))
        for name in ("k.pgm", "noise.png"):
            os.chmod(os.path.join(cls.folder, name), 0o644)

    def fresh(self, name):
        path = self.path(name)
        if os.path.lexists(path):
            os.remove(path)
        return path

    def test_a_write_that_fails_leaves_nothing(self):
        rng = np.random.default_rng(4)
        grey16 = self.write("g16.png", fx.png(rng.integers(0, 65536, (300, 400), dtype=np.uint16)))
        la16 = self.write("la16.png", fx.png(rng.integers(0, 65536, (300, 400, 2), dtype=np.uint16)))

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (20480, 20480))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for name, source, target in [("8-bit PNG", self.noise, "out.png"), ("16-bit PGM", grey16, "out.pgm"),
                                     ("16-bit PNG", grey16, "out16.png"), ("16-bit grey with alpha", la16, "la.png"),
                                     ("TIFF", self.noise, "out.tiff")]:
            with self.subTest(name):
                target = self.fresh(target)
                r = blur(self.k, source, target, preexec=limited)
                self.assert_refused(r, f"{name} beyond a 20 KiB file-size limit", target + ": ", "File too large")
                self.assertFalse(os.path.exists(target), name)
                self.assertEqual(self.leftovers(), [], name)
        target = self.write("kept.png", b"before")
        r = blur(self.k, self.noise, target, preexec=limited)
        self.assertEqual((r.returncode, fx.read_file(target)), (1, b"before"), "the file it was to replace")

    def test_devices_are_written_in_place(self):
        self.assert_refused(blur(self.k, self.noise, "/dev/full"), "/dev/full", "/dev/full: No space left")
        with open("/dev/full", "wb") as full:
            r = blur(self.k, self.noise, "-", stdout=full)
        self.assert_refused(r, "standard output on /dev/full", "standard output: No space left on device")
        self.assert_written(blur(self.k, self.noise, "/dev/null"), "/dev/null")
        fifo = self.fresh("fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        r = blur("-format", "png", self.k, self.noise, fifo)
        out = reader.communicate()[0]
        self.assert_written(r, "a FIFO")
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO is still a FIFO")
        self.assertEqual(out[:8], fx.PNG_SIGNATURE)

    def test_modes(self):
        for mask in (0o022, 0o027):
            with self.subTest(f"a new file under umask {mask:03o}"):
                target = self.fresh("new.png")
                self.assert_written(blur(self.k, self.noise, target, preexec=lambda: os.umask(mask)), "new")
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o666 & ~mask)
        target = self.write("private.png", b"old")
        os.chmod(target, 0o600)
        self.assert_written(blur(self.k, self.noise, target, preexec=lambda: os.umask(0o022)), "0600")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600, "a 0600 target stays 0600")
        if os.geteuid() == 0:
            target = self.write("setuid.png", b"old")
            os.chown(target, 65534, 65534)
            os.chmod(target, 0o6755)
            self.assert_written(blur(self.k, self.noise, target), "a setuid target, as root")
            about = os.stat(target)
            self.assertEqual((stat.S_IMODE(about.st_mode), about.st_uid, about.st_gid), (0o755, 65534, 65534),
                             "setuid and setgid dropped, the owner and group kept")

    def test_what_the_user_may_not_write_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as the user nobody")
        program = self.path("falloff-blur")  # where nobody may run it: a build folder may be closed
        shutil.copy(common.BLUR, program)
        os.chmod(program, 0o755)
        folder = self.path("root-only")
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        sticky = self.path("sticky")
        os.makedirs(sticky, exist_ok=True)
        os.chmod(sticky, 0o1777)
        cases = [("0444 for its owner", "mine.png", 65534, 0o444, self.folder, "Permission denied"),
                 ("another user's file", "roots.png", 0, 0o644, self.folder, "Permission denied"),
                 ("a folder the user cannot write", "in-root-only.png", None, None, folder, "beside it"),
                 ("another user's file in a sticky folder", "sticky.png", 0, 0o666, sticky, "sticky")]
        for name, file, owner, mode, where, says in cases:
            with self.subTest(name):
                target = os.path.join(where, file)
                if owner is not None:
                    fx.write_file(target, b"before")
                    os.chown(target, owner, owner)
                    os.chmod(target, mode)
                r = blur(self.k, self.noise, target, preexec=as_nobody, program=program)
                self.assert_refused(r, name, target + ": ", says)
                if owner is not None:
                    self.assertEqual(fx.read_file(target), b"before", name)
                self.assertEqual(self.leftovers(where), [], name)
        target = os.path.join(self.folder, "mine.png")
        self.assert_written(blur(self.k, self.noise, target), "root may write a 0444 file")

    def test_links(self):
        real = self.write("real.png", b"before")
        link = self.fresh("link.png")
        os.symlink("real.png", link)
        self.assert_written(blur(self.k, self.noise, link), "a symbolic link")
        self.assertTrue(os.path.islink(link), "the link stays a link")
        self.assertEqual(fx.read_file(real)[:8], fx.PNG_SIGNATURE, "the file it points to is replaced")
        os.symlink("nowhere.png", self.fresh("dangling.png"))
        self.assert_refused(blur(self.k, self.noise, self.path("dangling.png")), "a dangling link", "dangling")
        os.symlink("loop2.png", self.fresh("loop1.png"))
        os.symlink("loop1.png", self.fresh("loop2.png"))
        self.assert_refused(blur(self.k, self.noise, self.path("loop1.png")), "a loop", "loop")
        first = self.write("first.png", b"before")
        second = self.fresh("second.png")
        os.link(first, second)
        self.assert_written(blur(self.k, self.noise, second), "a hard link")
        self.assertEqual(fx.read_file(first), b"before", "the other hard link keeps the old picture")

    def test_names(self):
        long_name = self.fresh("b" * 246 + ".png")  # 250 bytes
        self.assert_written(blur(self.k, self.noise, long_name), "a 250-byte name")
        self.assertEqual(self.leftovers(), [])
        missing = self.path("no/such/folder/out.png")
        self.assert_refused(blur(self.k, self.noise, missing), "a missing folder", missing + ": ", "No such file")
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            shm = tempfile.mkdtemp(dir="/dev/shm")
            try:
                self.assert_written(blur(self.k, self.noise, os.path.join(shm, "out.png")), "/dev/shm")
                self.assertEqual(os.listdir(shm), ["out.png"])
            finally:
                shutil.rmtree(shm)

    def stopped_run(self, target, preexec=None):
        """A run caught in the middle: its picture comes through a FIFO that
        nothing is written to yet, so it waits there, its temporary file made.
        Returns the process and the FIFO's writing end."""
        fifo = self.fresh("picture.fifo")
        os.mkfifo(fifo)
        process = subprocess.Popen([common.BLUR, self.k, fifo, target], stderr=subprocess.PIPE, preexec_fn=preexec)
        deadline = time.monotonic() + 20
        writer = None
        while writer is None:  # until the run has opened it, or has ended without
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO or process.poll() is not None or time.monotonic() > deadline:
                    process.kill()
                    self.fail(f"the run never opened its picture: {process.communicate()[1]!r}")
                time.sleep(0.01)
        os.set_blocking(writer, True)
        while not self.leftovers() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(self.leftovers(), "no temporary file while the run waits")
        return process, writer

    def test_signals(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            name = signal.Signals(number).name
            with self.subTest(name):
                target = self.fresh("signalled.png")
                process, writer = self.stopped_run(target)
                process.send_signal(number)
                err = process.communicate(timeout=60)[1].decode()
                os.close(writer)
                self.assertEqual(process.returncode, -number, f"{name}: ended by the signal itself; {err}")
                self.assertEqual(err, f"falloff-blur: {target}: stopped by {name}\n")
                self.assertFalse(os.path.exists(target), name)
                self.assertEqual(self.leftovers(), [], name)
        target = self.fresh("nohup.png")
        process, writer = self.stopped_run(target, preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        process.send_signal(signal.SIGHUP)
        time.sleep(0.2)  # a handler, had there been one, would have ended it by now
        os.write(writer, fx.read_file(self.noise))
        os.close(writer)
        err = process.communicate(timeout=60)[1]
        self.assertEqual((process.returncode, err), (0, b""), "SIGHUP ignored when the run began stays ignored")
        self.assertTrue(os.path.exists(target))

    def test_standard_output_that_fails(self):
        r = subprocess.run([common.BLUR, self.k, self.noise, "-"], capture_output=True, preexec_fn=lambda: os.close(1))
        self.assert_refused(r, "a closed standard output", "standard output: Bad file descriptor")
        for ignored in (False, True):
            with self.subTest("SIGPIPE ignored" if ignored else "SIGPIPE"):
                def prepare():
                    signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignored else signal.SIG_DFL)
                process = subprocess.Popen([common.BLUR, "-format", "ppm", self.k, self.noise, "-"],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=prepare)
                process.stdout.read(10)
                process.stdout.close()
                err = process.communicate(timeout=60)[1]
                if ignored:
                    process.stderr = err
                    self.assert_refused(process, "a reader gone, SIGPIPE ignored", "standard output: Broken pipe")
                else:
                    self.assertEqual((process.returncode, err), (-signal.SIGPIPE, b""), "ended by SIGPIPE")
