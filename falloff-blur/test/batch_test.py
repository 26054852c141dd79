"""A batch (-o PATTERN): every input written as a run of one would write
it, a failure ending its input alone, what cannot be written as asked
refused before any work, a stopping signal leaving the outputs written
and nothing else, progress on a terminal only."""
import os
import re
import select
import signal
import subprocess
import time

import numpy as np
from PIL import Image

import common
from common import Case, blur, falloff, fx


def children(pid):
    """The processes pid started, as /proc lists them."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listed:
            return [int(p) for p in listed.read().split()]
    except OSError:
        return []


def read_terminal(leader):
    """All a pseudo-terminal's other side wrote, to its end."""
    text = b""
    while True:
        try:
            more = os.read(leader, 4096)
        except OSError:  # the terminal closed
            return text
        if not more:
            return text
        text += more


class Batch(Case):
    """-o PATTERN over pictures of every kind, sound and damaged."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rng = np.random.default_rng(39)
        cls.k = fx.write_file(os.path.join(cls.folder, "k.pgm"), falloff("-maxval", 65535, "-weight", 0.3, 9))
        os.mkdir(os.path.join(cls.folder, "in"))
        rgb = rng.integers(0, 256, (40, 60, 3), dtype=np.uint8)
        cls.sound = {  # name: the file's bytes
            "photo.jpg": None, "deep.png": fx.png(rng.integers(0, 65536, (30, 20, 3), dtype=np.uint16)),
            "scan.tiff": fx.tiff(rng.integers(0, 256, (25, 35), dtype=np.uint8)),
            "alpha.png": fx.png(rng.integers(0, 256, (16, 16, 4), dtype=np.uint8)),
            "grey.pgm": fx.pnm(rng.integers(0, 256, (12, 18), dtype=np.uint8)),
            "photo.1.png": fx.png(rgb)}
        exif = Image.Exif()
        exif[0x0110] = "batch camera"
        Image.fromarray(rgb).save(os.path.join(cls.folder, "in", "photo.jpg"), quality=85, exif=exif.tobytes())
        cls.sound["photo.jpg"] = fx.read_file(os.path.join(cls.folder, "in", "photo.jpg"))
        for name, data in cls.sound.items():
            fx.write_file(os.path.join(cls.folder, "in", name), data)
        cut = cls.sound["photo.jpg"][:len(cls.sound["photo.jpg"]) // 2]
        crc = bytearray(cls.sound["photo.1.png"])
        crc[-20] ^= 0xFF  # inside IDAT, or its CRC: either is damage
        cls.damaged = {"cut.jpg": cut, "crc.png": bytes(crc)}
        for name, data in cls.damaged.items():
            fx.write_file(os.path.join(cls.folder, "in", name), data)

    def inputs(self, names):
        return [os.path.join("in", name) for name in names]

    def fresh_folder(self, name):
        folder = self.path(name)
        if os.path.exists(folder):
            for f in os.listdir(folder):
                os.remove(os.path.join(folder, f))
        else:
            os.mkdir(folder)
        return folder

    def single(self, name, out, *options):
        """A run of one picture into out: the bytes the batch must match."""
        target = self.path(os.path.join("single", out))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.assert_written(blur(*options, self.k, self.path(os.path.join("in", name)), target), f"{name} alone")
        return fx.read_file(target)

    def test_each_input_as_a_run_of_one_writes_it(self):
        """Every sound input's output is the bytes a run of one gives, on
        any number of threads; each damaged one has its one line, no
        output, no temporary file; the status is 1."""
        cases = [("PNG out", "png/%s.png", [], ".png"),
                 ("TIFF out, named around the input's", "tiff/blurred-%s-%%.tiff", [], ".tiff"),
                 ("JPEG out, stripped", "jpeg/%s.jpg", ["-strip", "-background", "white"], ".jpg")]
        names = sorted(self.sound) + sorted(self.damaged)
        for what, pattern, options, extension in cases:
            for threads in ("1", "3", None):
                with self.subTest(f"{what}, {threads or 'all'} threads"):
                    folder = self.fresh_folder(pattern.split("/")[0])
                    env = dict(os.environ)
                    if threads:
                        env["VIPS_CONCURRENCY"] = threads
                    r = blur(*options, "-o", pattern, self.k, *self.inputs(names), cwd=self.folder, env=env)
                    err = r.stderr.decode(errors="replace")
                    self.assertEqual(r.returncode, 1, f"{what}: {err!r}")
                    lines = sorted(err.splitlines())
                    self.assertEqual(len(lines), 2, f"{what}: a line for each damaged input: {err!r}")
                    self.assertTrue(lines[0].startswith("falloff-blur: in/crc.png: "), f"{what}: {lines}")
                    self.assertTrue(lines[1].startswith("falloff-blur: in/cut.jpg: cut short"), f"{what}: {lines}")
                    written = sorted(os.listdir(folder))
                    want = {pattern.split("/")[1].replace("%s", os.path.splitext(n)[0]).replace("%%", "%"): n
                            for n in self.sound}
                    self.assertEqual(written, sorted(want), f"{what}: the outputs, and nothing else")
                    for out, name in want.items():
                        self.assertEqual(fx.read_file(os.path.join(folder, out)),
                                         self.single(name, "x" + extension, *options), f"{what}: {name}")

    def test_every_output_written_is_status_0_and_nothing_said(self):
        folder = self.fresh_folder("all")
        r = blur("-o", "all/%s.png", self.k, *self.inputs(sorted(self.sound)), cwd=self.folder)
        self.assert_written(r, "every input sound")
        self.assertEqual(len(os.listdir(folder)), len(self.sound), "every input sound")

    def test_what_cannot_be_written_as_asked_is_refused_before_any_work(self):
        os.makedirs(self.path("other"), exist_ok=True)
        fx.write_file(self.path("other/photo.png"), self.sound["deep.png"])
        cases = [("one name for two inputs", ["-o", "out/one.png", "k.pgm", "in/photo.jpg", "in/deep.png"],
                  ["-o: out/one.png holds no %s, so its 2 inputs would all be written to one file"]),
                 ("two inputs into one output", ["-o", "out/%s.png", "k.pgm", "in/photo.jpg", "other/photo.png"],
                  ["out/photo.png: both in/photo.jpg and other/photo.png would be written to it"]),
                 ("one input named twice", ["-o", "out/%s.png", "k.pgm", "in/deep.png", "in/./deep.png"],
                  ["out/deep.png: both in/deep.png and in/./deep.png"]),
                 ("an output that is an input", ["-o", "in/%s.png", "k.pgm", "in/photo.jpg", "in/deep.png"],
                  ["in/deep.png: it is the input in/deep.png: a batch does not write over what it reads"]),
                 ("an output that is the kernel", ["-o", "%s.pgm", "k.pgm", "in/grey.pgm", "in/k.png"],
                  ["k.pgm: it is the kernel k.pgm"]),
                 ("a folder that does not exist", ["-o", "missing/%s.png", "k.pgm", "in/photo.jpg"],
                  ["missing/photo.png: its folder does not exist"]),
                 ("a pattern of a % it does not know", ["-o", "out/%d.png", "k.pgm", "in/photo.jpg"],
                  ["-o: takes %s for each input's name and %% for a %, not \"%d\""]),
                 ("standard output", ["-o", "-", "k.pgm", "in/photo.jpg"],
                  ["-o: a batch writes files, not standard output"])]
        before = {n: fx.read_file(self.path(os.path.join("in", n))) for n in os.listdir(self.path("in"))}
        for what, args, words in cases:
            with self.subTest(what):
                folder = self.fresh_folder("out")
                r = blur(*args, cwd=self.folder)
                self.assert_refused(r, what, *words)
                self.assertEqual(os.listdir(folder), [], f"{what}: written")
                now = {n: fx.read_file(self.path(os.path.join("in", n))) for n in os.listdir(self.path("in"))}
                self.assertEqual(now, before, f"{what}: an input changed")
                self.assertEqual(fx.read_file(self.k), falloff("-maxval", 65535, "-weight", 0.3, 9),
                                 f"{what}: the kernel changed")

    def many(self, count):
        """count copies of one picture of some size, and the bytes a run of
        one writes from it."""
        rng = np.random.default_rng(7)
        data = fx.png(rng.integers(0, 256, (300, 400, 3), dtype=np.uint8))
        os.makedirs(self.path("many"), exist_ok=True)
        names = []
        for i in range(count):
            names.append(os.path.join("many", f"m{i:02d}.png"))
            fx.write_file(self.path(names[-1]), data)
        return names, self.single(os.path.join("..", names[0]), "m.png")

    def test_a_stopping_signal_stops_the_batch_and_keeps_what_is_written(self):
        names, want = self.many(40)
        env = dict(os.environ, VIPS_CONCURRENCY="2")
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            what = signal.Signals(number).name
            with self.subTest(what):
                folder = self.fresh_folder("stopped")
                run = subprocess.Popen([common.BLUR, "-o", "stopped/%s.png", self.k, *names], cwd=self.folder,
                                       env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       preexec_fn=common.stoppable)
                deadline = time.monotonic() + 60
                while not [f for f in os.listdir(folder) if not f.startswith(".")] and time.monotonic() < deadline:
                    time.sleep(0.01)
                run.send_signal(number)
                _, err = run.communicate(timeout=60)
                err = err.decode(errors="replace")
                self.assertEqual(run.returncode, -number, f"{what}: {err!r}")
                written = sorted(os.listdir(folder))
                self.assertRegex(err, rf"^falloff-blur: stopped/%s\.png: stopped by {what}, {len(written)} of 40 "
                                 r"pictures written\n$", what)
                self.assertLess(len(written), 40, f"{what}: the batch had ended")
                self.assertEqual(self.leftovers(folder), [], f"{what}: a temporary file left")
                for out in written:
                    self.assertEqual(fx.read_file(os.path.join(folder, out)), want, f"{what}: {out} not whole")

    def test_a_picture_killed_outright_fails_alone(self):
        """The out-of-memory killer's SIGKILL on one picture's process: that
        picture named, its temporary file gone, the others written."""
        names, want = self.many(12)
        folder = self.fresh_folder("killed")
        env = dict(os.environ, VIPS_CONCURRENCY="2")
        run = subprocess.Popen([common.BLUR, "-o", "killed/%s.png", self.k, *names], cwd=self.folder, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while not children(run.pid) and time.monotonic() < deadline:
            time.sleep(0.001)
        victims = children(run.pid)
        self.assertTrue(victims, "no picture's process seen")
        with open(f"/proc/{victims[0]}/cmdline", "rb") as c:
            self.assertIn(b"-o", c.read(), "the process is not the batch's")
        os.kill(victims[0], signal.SIGKILL)
        _, err = run.communicate(timeout=60)
        err = err.decode(errors="replace")
        self.assertEqual(run.returncode, 1, err)
        self.assertRegex(err, r"^falloff-blur: many/m\d\d\.png: its blur ended by SIGKILL: nothing was written\n$")
        killed = err.split(": ")[1]
        written = sorted(os.listdir(folder))
        self.assertEqual(written, sorted(os.path.basename(n) for n in names if n != killed), "the others")
        for out in written:
            self.assertEqual(fx.read_file(os.path.join(folder, out)), want, out)

    def test_progress_on_a_terminal_only(self):
        """A batch that lasts over a second (one of its inputs a FIFO, written
        only once the progress line has come) counts its pictures on a
        terminal, on one line, then erases it."""
        names, _ = self.many(12)
        late = os.path.join("many", "late.png")
        if os.path.exists(self.path(late)):
            os.remove(self.path(late))
        os.mkfifo(self.path(late))
        folder = self.fresh_folder("progress")
        leader, follower = os.openpty()
        try:
            run = subprocess.Popen([common.BLUR, "-o", "progress/%s.png", self.k, *names, late], cwd=self.folder,
                                   stdout=subprocess.DEVNULL, stderr=follower)
            os.close(follower)
            follower = -1
            said = b""
            for _ in range(600):  # at most a minute: the line comes after a second
                if select.select([leader], [], [], 0.1)[0]:
                    said += os.read(leader, 4096)
                if b"pictures written" in said:
                    break
            with open(self.path(late), "wb") as fifo:  # the last picture, at last
                fifo.write(fx.read_file(self.path(names[0])))
            run.wait(timeout=120)
            said += read_terminal(leader)
        finally:
            os.close(leader)
            if follower >= 0:
                os.close(follower)
        self.assertEqual(run.returncode, 0, said)
        self.assertEqual(len(os.listdir(folder)), 13)
        self.assertRegex(said, rb"^(\rfalloff-blur: \d+ of 13 pictures written\x1b\[K)+\r\x1b\[K$",
                         f"progress shown on one line, then erased: {said!r}")
        counts = [int(n) for n in re.findall(rb"(\d+) of 13", said)]
        self.assertEqual(counts, sorted(counts), f"the count goes forward: {said!r}")

    def test_progress_of_one_picture_on_a_terminal_only(self):
        """A run of one picture that takes over a second (its output read
        slowly from a pipe) counts its rows on a terminal, then erases the
        line; its bytes are those of a run whose standard error is a pipe,
        which shows nothing."""
        rng = np.random.default_rng(11)
        source = self.write("slow.png", fx.png(rng.integers(0, 256, (1500, 2000, 3), dtype=np.uint8)))
        quiet = blur(self.k, source, "-")
        self.assertEqual((quiet.returncode, quiet.stderr), (0, b""), "standard error a pipe")
        leader, follower = os.openpty()
        try:
            run = subprocess.Popen([common.BLUR, self.k, source, "-"], stdout=subprocess.PIPE, stderr=follower)
            os.close(follower)
            follower = -1
            got = b""
            while True:  # 64 KiB each 20 ms: 9 MB take more than a second
                more = run.stdout.read(65536)
                if not more:
                    break
                got += more
                time.sleep(0.02)
            run.stdout.close()
            run.wait(timeout=60)
            said = read_terminal(leader)
        finally:
            os.close(leader)
            if follower >= 0:
                os.close(follower)
        self.assertEqual(run.returncode, 0, said)
        self.assertEqual(got, quiet.stdout, "the same bytes, progress or not")
        self.assertRegex(said, rb"^(\rfalloff-blur: .*slow\.png: \d+ of 1500 rows blurred\x1b\[K)+\r\x1b\[K$",
                         f"progress shown on one line, then erased: {said!r}")
        counts = [int(n) for n in re.findall(rb"(\d+) of 1500", said)]
        self.assertEqual(counts, sorted(counts), f"the count goes forward: {said!r}")
