"""The output written whole or not at all, only where the user asked."""
import errno
import os
import resource
import shutil
import signal
import stat
import struct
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

        def limited():  # SIGXFSZ as a shell leaves it: its default ends the run without a word
            resource.setrlimit(resource.RLIMIT_FSIZE, (20480, 20480))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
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

    def test_standard_streams_by_name_are_written_in_place(self):
        reference = blur("-format", "png", self.k, self.noise, "-")
        self.assert_written(reference, "standard output")
        for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            with self.subTest(f"{name} into a pipe"):
                r = blur("-format", "png", self.k, self.noise, name)
                self.assert_written(r, name)
                self.assertEqual(r.stdout, reference.stdout, name)
            with self.subTest(f"{name} appended to a log"):
                log = self.fresh("log.txt")
                with open(log, "ab") as out:
                    out.write(b"header\n")
                    out.flush()
                    r = blur("-format", "png", self.k, self.noise, name, stdout=out)
                    out.write(b"trailer\n")
                self.assert_written(r, name)
                self.assertEqual(fx.read_file(log), b"header\n" + reference.stdout + b"trailer\n",
                                 f"{name}: the log holds the header, the picture and the trailer in turn")
                self.assertEqual(self.leftovers(), [], name)
        link = self.fresh("to-stdout.png")
        os.symlink("/dev/stdout", link)
        r = blur(self.k, self.noise, link)
        self.assert_written(r, "a link to /dev/stdout")
        self.assertEqual(r.stdout, reference.stdout, "a link to /dev/stdout")
        self.assertTrue(os.path.islink(link), "the link stays")
        with open(os.devnull, "rb") as closed:
            r = blur(self.k, self.noise, "/dev/fd/7", stdin=None, pass_fds=(), stdout=closed.fileno())
        self.assert_refused(r, "/dev/fd/7, not open", "/dev/fd/7: ", "Bad file descriptor")

    def test_a_replaced_file_keeps_its_access_control_list_and_attributes(self):
        target = self.write("acl.png", b"before")
        os.chmod(target, 0o640)
        # u::rw-, u:nobody:rw-, g::r--, m::rw-, o::---: the mode's group
        # bits show the mask.
        entries = [(0x01, 6, 0xffffffff), (0x02, 6, 65534), (0x04, 4, 0xffffffff), (0x10, 6, 0xffffffff),
                   (0x20, 0, 0xffffffff)]
        acl = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)
        try:
            os.setxattr(target, "system.posix_acl_access", acl)
            os.setxattr(target, "user.comment", b"a blurred picture")
        except OSError as e:
            if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
                self.skipTest(f"the test folder's file system holds no ACL or user attribute: {e}")
            raise
        before = os.stat(target)
        self.assert_written(blur(self.k, self.noise, target), "a file with an ACL")
        after = os.stat(target)
        self.assertNotEqual(after.st_ino, before.st_ino, "replaced, through a temporary file")
        self.assertEqual(stat.S_IMODE(after.st_mode), stat.S_IMODE(before.st_mode), "the mode, mask and all")
        self.assertEqual(os.getxattr(target, "system.posix_acl_access"), acl, "the ACL, entry for entry")
        self.assertEqual(os.getxattr(target, "user.comment"), b"a blurred picture", "a user attribute")
        # A folder's default ACL reaches the temporary file; the file it
        # replaces had none, and neither has the new one.
        folder = tempfile.mkdtemp(dir=self.folder)
        default = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in [
            (0x01, 7, 0xffffffff), (0x02, 7, 65534), (0x04, 5, 0xffffffff), (0x10, 7, 0xffffffff),
            (0x20, 5, 0xffffffff)])
        os.setxattr(folder, "system.posix_acl_default", default)
        plain = os.path.join(folder, "plain.png")
        fx.write_file(plain, b"before")
        os.removexattr(plain, "system.posix_acl_access")
        os.chmod(plain, 0o644)
        self.assert_written(blur(self.k, self.noise, plain), "a file without an ACL in a folder with a default one")
        self.assertNotIn("system.posix_acl_access", os.listxattr(plain), "no ACL it did not have")
        self.assertEqual(stat.S_IMODE(os.stat(plain).st_mode), 0o644)

    def test_no_one_gains_by_a_group_not_kept(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as the user nobody")
        program = self.path("falloff-blur")
        shutil.copy(common.BLUR, program)
        os.chmod(program, 0o755)
        for mode, want in [(0o666, 0o666), (0o676, 0o666), (0o662, 0o622)]:
            with self.subTest(f"{mode:o}"):
                target = self.write("roots-group.png", b"before")
                os.chown(target, 0, 0)
                os.chmod(target, mode)
                r = blur(self.k, self.noise, target, preexec=as_nobody, program=program)
                self.assert_written(r, f"root's file of mode {mode:o}, as nobody")
                about = os.stat(target)
                self.assertEqual((about.st_uid, stat.S_IMODE(about.st_mode)), (65534, want),
                                 f"{mode:o}: the group's bits within everyone's")

    def test_the_file_and_its_folder_reach_the_disc(self):
        target = self.fresh("synced.png")
        r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=fsync,rename,openat", common.BLUR, self.k,
                            self.noise, target], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        calls = [line for line in r.stderr.splitlines() if "fsync(" in line or "rename(" in line]
        kinds = [("rename" if "rename(" in c else "fsync") for c in calls]
        self.assertIn("rename", kinds, r.stderr[-2000:])
        at = kinds.index("rename")
        self.assertIn("fsync", kinds[:at], f"no fsync of the file before its rename: {calls}")
        self.assertIn("fsync", kinds[at + 1:], f"no fsync of the folder after the rename: {calls}")

    def test_a_stopping_signal_leaves_the_target_whole_or_untouched(self):
        """SIGTERM at a moment spread over a run's last part: either status 0
        and the new picture whole, or 143 and the old file as it was; never
        143 with the target replaced."""
        small = self.write("tiny.png", fx.png(np.full((40, 50), 77, dtype=np.uint8)))
        reference = self.fresh("tiny-reference.png")
        self.assert_written(blur(self.k, small, reference), "the reference")
        start = time.monotonic()
        self.assert_written(blur(self.k, small, self.fresh("tiny-timed.png")), "timed")
        took = time.monotonic() - start
        rng = np.random.default_rng(17)
        outcomes = {0: 0, -signal.SIGTERM: 0}
        for run in range(60):
            target = self.write("tiny-target.png", b"the old picture")
            begun = time.monotonic()
            process = subprocess.Popen([common.BLUR, self.k, small, target], stderr=subprocess.PIPE,
                                       preexec_fn=common.stoppable)
            # From the moment its temporary file is there (a signal before it
            # finds nothing to remove) to a little past its usual end.
            while not self.leftovers() and process.poll() is None and time.monotonic() - begun < 20:
                time.sleep(0.0005)
            left = max(took - (time.monotonic() - begun), 0.005)
            time.sleep(float(rng.uniform(0.0, 1.2)) * left)
            process.send_signal(signal.SIGTERM)
            err = process.communicate(timeout=60)[1]
            data = fx.read_file(target)
            with self.subTest(f"run {run}"):
                self.assertIn(process.returncode, outcomes, err)
                if process.returncode == 0:
                    self.assertEqual((data, err), (fx.read_file(reference), b""), "status 0: the picture whole")
                else:
                    self.assertEqual(data, b"the old picture", "ended by SIGTERM: the target untouched")
                    self.assertEqual(err, f"falloff-blur: {target}: stopped by SIGTERM\n".encode())
                self.assertEqual(self.leftovers(), [])
                outcomes[process.returncode] += 1
        print(f"SIGTERM late in a run: {outcomes[0]} ended whole, {outcomes[-signal.SIGTERM]} stopped")

    def test_a_link_to_a_longer_file_replaces_it(self):
        real = self.write("long.png", bytes(100000))
        link = self.fresh("to-long.png")
        os.symlink("long.png", link)
        self.assert_written(blur(self.k, self.noise, link), "a link to a 100000-byte file")
        reference = blur("-format", "png", self.k, self.noise, "-").stdout
        self.assertEqual(fx.read_file(real), reference, "the new picture, and nothing of the old tail")

    def test_sticky_folders_as_an_unprivileged_user(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as the user nobody")
        program = self.path("falloff-blur")
        shutil.copy(common.BLUR, program)
        os.chmod(program, 0o755)
        own = tempfile.mkdtemp(dir=self.folder)
        os.chown(own, 65534, 65534)
        os.chmod(own, 0o1777)
        roots = tempfile.mkdtemp(dir=self.folder)
        os.chmod(roots, 0o1777)
        for name, folder, owner in [("another user's file in one's own sticky folder", own, 0),
                                    ("one's own file in root's sticky folder", roots, 65534)]:
            with self.subTest(name):
                target = os.path.join(folder, "sticky.png")
                fx.write_file(target, b"before")
                os.chown(target, owner, owner)
                os.chmod(target, 0o666)
                r = blur(self.k, self.noise, target, preexec=as_nobody, program=program)
                self.assert_written(r, name)
                self.assertEqual(fx.read_file(target)[:8], fx.PNG_SIGNATURE, name)
                self.assertEqual(self.leftovers(folder), [], name)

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
        process = subprocess.Popen([common.BLUR, self.k, fifo, target], stderr=subprocess.PIPE,
                                   preexec_fn=preexec or common.stoppable)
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
