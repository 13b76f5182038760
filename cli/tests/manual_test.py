"""The manual page and the bash completion against the program's own --help:
every command and every option it lists is described and completed, and the
font ids complete as 'vesko fonts' lists them.

Arguments: the vesko program, the manual page, the completion script.
"""

import os
import re
import subprocess
import sys
import unittest

PROGRAM, MANUAL, COMPLETION = sys.argv[1:4]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def vesko(*args):
    return subprocess.run([PROGRAM, *args], capture_output=True, text=True, check=True).stdout


def commands():
    help_text = vesko("--help")
    block = help_text.split("commands:\n")[1].split("\n\n")[0]
    return [line.split()[0] for line in block.splitlines()]


def options(command):
    """The options that 'vesko COMMAND --help' lists; every command takes -h
    and --help, which a command without options does not list."""
    help_text = vesko(command, "--help")
    listed = help_text.split("options:\n")[1].split("\n\n")[0] if "options:" in help_text else ""
    return sorted(set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", listed)) | {"-h", "--help"})


def complete(line):
    """What the completion offers for the command line typed so far."""
    script = f"""
source {BASH_COMPLETION}
source {COMPLETION}
read -ra COMP_WORDS <<<"$LINE"
[[ $LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)) COMP_LINE=$LINE COMP_POINT=${{#LINE}}
_vesko
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    folder = os.path.dirname(os.path.abspath(PROGRAM))
    environment = dict(os.environ, LINE=line, PATH=folder + os.pathsep + os.environ["PATH"])
    result = subprocess.run(
        ["bash", "-c", script], capture_output=True, text=True, check=True, env=environment
    )
    return sorted(result.stdout.split())


class ManualTest(unittest.TestCase):
    def setUp(self):
        with open(MANUAL, encoding="utf-8") as file:
            self.manual = file.read()

    def test_every_command_and_option_is_described(self):
        for command in commands():
            with self.subTest(command=command):
                self.assertIn(f".SS vesko {command}\n", self.manual)
                for option in options(command):
                    self.assertIn(option.replace("-", "\\-"), self.manual, option)

    def test_the_page_formats_without_warnings(self):
        result = subprocess.run(
            ["groff", "-man", "-ww", "-z", MANUAL], capture_output=True, text=True
        )
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class CompletionTest(unittest.TestCase):
    def test_commands(self):
        self.assertEqual(complete("vesko "), sorted(commands() + ["--help", "--version"]))

    def test_options_of_every_command(self):
        for command in commands():
            with self.subTest(command=command):
                self.assertEqual(complete(f"vesko {command} -"), options(command))

    def test_font_ids(self):
        ids = sorted(line.split("\t")[0] for line in vesko("fonts").splitlines())
        self.assertEqual(len(ids), 14)
        # convert also takes auto: each legacy font a document names.
        for line, expected in [("vesko text --font ", ids),
                               ("vesko convert --force --font ", sorted(ids + ["auto"]))]:
            with self.subTest(line=line):
                self.assertEqual(complete(line), expected)
        self.assertEqual(complete("vesko text --font zaw"), ["zawgyi"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
