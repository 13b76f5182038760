"""An interrupted 'vesko convert' leaves no temporary file behind, however
many files it was writing at once, nor does one whose reader stops reading.

Argument: the vesko program.
"""

import os
import pty
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = sys.argv[1]
# Large enough that each result takes a good part of a second to convert and
# write, so that the run can be caught while it writes.
TEXT = "ju au kd " * 3_000_000
FILES = 3


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(".vesko-")]


class InterruptTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.inputs = []
        for i in range(FILES):
            path = os.path.join(self.folder.name, f"big{i}.txt")
            with open(path, "w", encoding="ascii") as file:
                file.write(TEXT)
            self.inputs.append(path)
        self.out = os.path.join(self.folder.name, "out")
        os.mkdir(self.out)

    def tearDown(self):
        self.folder.cleanup()

    def interrupt_while_writing(self, sig):
        """Runs the conversion, sends sig once a temporary file shows, and
        returns the exit status; None when the run ended before one showed,
        or before the signal came."""
        for name in os.listdir(self.out):
            os.remove(os.path.join(self.out, name))
        run = subprocess.Popen(
            [PROGRAM, "convert", "--font", "knu", "--max-size", "64M", "--jobs", str(FILES),
             "--output-dir", self.out, *self.inputs],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while run.poll() is None:
                if temporaries(self.out):
                    run.send_signal(sig)
                    status = run.wait(timeout=30)
                    return None if status == 0 else status
                time.sleep(0.001)
            return None
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()

    def test_no_temporary_file_is_left(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            with self.subTest(signal=sig.name):
                for _ in range(5):
                    status = self.interrupt_while_writing(sig)
                    if status is not None:
                        break
                self.assertIsNotNone(status, "the run ended before it wrote a temporary file")
                self.assertEqual(status, -sig)
                self.assertEqual(temporaries(self.out), [])

    def test_a_reader_that_stops_leaves_no_temporary_file(self):
        """Standard output a pipe that is closed at once, as 'vesko convert ...
        | head -1' leaves it, while many small files are written: the first
        path printed ends the run (or, with SIGPIPE ignored, fails to print)
        while other files are being written."""
        small = os.path.join(self.folder.name, "small")
        os.mkdir(small)
        inputs = []
        for i in range(60):
            path = os.path.join(small, f"s{i:02}.txt")
            with open(path, "w", encoding="ascii") as file:
                file.write("ju au kd " * 20_000)
            inputs.append(path)
        cases = [("SIGPIPE ends the run", signal.SIG_DFL, -signal.SIGPIPE),
                 ("SIGPIPE ignored", signal.SIG_IGN, 1)]
        for name, disposition, expected in cases:
            with self.subTest(name):
                for _ in range(10):
                    for old in os.listdir(self.out):
                        os.remove(os.path.join(self.out, old))
                    # A terminal on standard error, so that each path is
                    # printed as soon as its file is written.
                    terminal, side = pty.openpty()
                    reader, writer = os.pipe()
                    os.close(reader)
                    run = subprocess.Popen(
                        [PROGRAM, "convert", "--font", "knu", "--jobs", "4",
                         "--output-dir", self.out, *inputs],
                        stdout=writer, stderr=side,
                        preexec_fn=lambda d=disposition: signal.signal(signal.SIGPIPE, d))
                    os.close(writer)
                    os.close(side)
                    shown = b""
                    while True:
                        try:
                            chunk = os.read(terminal, 4096)
                        except OSError:
                            break
                        if not chunk:
                            break
                        shown += chunk
                    os.close(terminal)
                    self.assertEqual(run.wait(timeout=60), expected)
                    self.assertEqual(temporaries(self.out), [])
                    if expected == 1:
                        self.assertIn(b"cannot write to standard output", shown)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
