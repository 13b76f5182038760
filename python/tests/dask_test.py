"""vesko.dask on a local cluster of two worker processes: files and bags of
lines converted on the workers give what vesko text --each-line gives.

Run with the module on PYTHONPATH, which the workers inherit, and the
program in VESKO_PROGRAM.
"""

import fnmatch
import os
import random
import subprocess
import tempfile
import unittest

import dask.bag
import distributed

import vesko
import vesko.dask

PROGRAM = os.environ["VESKO_PROGRAM"]

KEY_WORDS = ["ju", "au", "kG;", "OD", "ßÇñ", "123", "{x}", "w>", "efh"]
ZAWGYI_LINES = ["ျမန္မာ", "ေက်ာင္း", "မြန်မာ", "ကျောင်း", "abc", ""]


def each_line(path, font, *extra):
    result = subprocess.run(
        [PROGRAM, "text", "--font", font, "--each-line", *extra, path],
        capture_output=True,
        check=True,
    )
    return result.stdout


def write_text(path, lines, rng, size):
    """Lines drawn from lines until the file holds about size bytes."""
    with open(path, "w", encoding="utf-8", newline="") as file:
        written = 0
        while written < size:
            line = " ".join(rng.choice(lines) for _ in range(rng.randint(0, 12)))
            line += rng.choice(["\n"] * 8 + ["\r\n"])
            file.write(line)
            written += len(line.encode())


class DaskTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = distributed.LocalCluster(
            n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None
        )
        cls.client = distributed.Client(cls.cluster)
        cls.folder = tempfile.TemporaryDirectory()
        cls.inputs = os.path.join(cls.folder.name, "in")
        os.mkdir(cls.inputs)
        rng = random.Random(7)
        # About four megabytes: keys for KNU and a Zawgyi and Unicode mix.
        for i in range(3):
            write_text(os.path.join(cls.inputs, f"keys{i}.txt"), KEY_WORDS, rng, 1_000_000)
        write_text(os.path.join(cls.inputs, "burmese.txt"), ZAWGYI_LINES, rng, 1_000_000)
        with open(os.path.join(cls.inputs, "keys3.txt"), "w", encoding="utf-8") as file:
            file.write("ju au\n\nkG; no break at the end")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.folder.cleanup()

    def output_dir(self, name):
        return os.path.join(self.folder.name, name)

    def test_files_are_converted_as_vesko_text_each_line(self):
        cases = [
            # name, pattern, font, options, block size
            ("whole", "keys*.txt", "knu", {}, None),
            ("blocks", "keys*.txt", "knu", {"fix_order": True}, 100_000),
            ("zawgyi", "burmese.txt", "zawgyi", {"if_zawgyi": True}, None),
            ("zawgyi-blocks", "burmese.txt", "zawgyi", {"if_zawgyi": True}, 77_777),
        ]
        for name, pattern, font, options, block_size in cases:
            with self.subTest(name=name):
                out = self.output_dir(name)
                extra = {"block_size": block_size} if block_size else {}
                written = vesko.dask.convert_files(
                    os.path.join(self.inputs, pattern), font, out, self.client, **options, **extra
                )
                inputs = sorted(f for f in os.listdir(self.inputs) if fnmatch.fnmatch(f, pattern))
                self.assertEqual(
                    written, [os.path.join(out, vesko.output_file_name(f)) for f in inputs]
                )
                flags = [f"--{option.replace('_', '-')}" for option in options]
                for source, target in zip(inputs, written):
                    with open(target, "rb") as file:
                        self.assertEqual(
                            file.read(), each_line(os.path.join(self.inputs, source), font, *flags)
                        )
                self.assertEqual(sorted(os.listdir(out)), sorted(os.path.basename(w) for w in written))

    def test_bag_of_lines(self):
        path = os.path.join(self.inputs, "burmese.txt")
        bag = dask.bag.read_text(path, blocksize=200_000, linedelimiter="\n")
        self.assertGreater(bag.npartitions, 1)
        converted = vesko.dask.convert_bag(bag, "zawgyi", if_zawgyi=True)
        self.assertEqual(
            "".join(converted.compute()).encode(), each_line(path, "zawgyi", "--if-zawgyi")
        )

    def test_failures_come_before_anything_is_written(self):
        out = self.output_dir("failures")
        os.mkdir(out)
        existing = os.path.join(out, "keys3-unicode.txt")
        with open(existing, "w") as file:
            file.write("kept")
        pattern = os.path.join(self.inputs, "keys*.txt")
        cases = [
            (lambda: vesko.dask.convert_files(pattern, "knu", out, self.client), FileExistsError),
            (lambda: vesko.dask.convert_files(pattern, "nope", out, self.client), ValueError),
            (
                lambda: vesko.dask.convert_files(pattern, "knu", out, self.client, if_zawgyi=True),
                ValueError,
            ),
            (lambda: vesko.dask.convert_bag(dask.bag.from_sequence(["a"]), "nope"), ValueError),
            (
                lambda: vesko.dask.convert_files(
                    os.path.join(self.inputs, "missing*.txt"), "knu", out, self.client
                ),
                FileNotFoundError,
            ),
        ]
        for i, (call, error) in enumerate(cases):
            with self.subTest(case=i):
                with self.assertRaises(error):
                    call()
                self.assertEqual(os.listdir(out), ["keys3-unicode.txt"])
        with open(existing) as file:
            self.assertEqual(file.read(), "kept")

    def test_a_file_that_is_not_utf8_fails_and_leaves_no_output(self):
        inputs = self.output_dir("bad-in")
        out = self.output_dir("bad-out")
        os.mkdir(inputs)
        with open(os.path.join(inputs, "bad.txt"), "wb") as file:
            file.write(b"ju\n\xffau\n")
        with self.assertRaisesRegex(ValueError, "not valid UTF-8 at byte offset 3"):
            vesko.dask.convert_files(os.path.join(inputs, "*.txt"), "knu", out, self.client)
        self.assertEqual(os.listdir(out), [])


if __name__ == "__main__":
    unittest.main()
