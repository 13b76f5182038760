#!/usr/bin/env python3
"""Trains and evaluates the Zawgyi detector's model (see docs/detect.md).

  train_zawgyi.py train CORPUS_DIR OUTPUT.inc   write the model table
  train_zawgyi.py evaluate CORPUS_DIR [MODEL.inc]  accuracy on held-out lines

CORPUS_DIR is the shared test corpus (its text/zawgyi/ folder holds parallel
Unicode and Zawgyi texts). Burmese message catalogues of the installed
packages (LOCALE_DIR/my/LC_MESSAGES/*.mo) add Unicode lines whose Zawgyi form
the ICU transliterator my-Zawgyi makes (the uconv program). One line in five
of the catalogues, chosen by a hash of the line, is held out for evaluation
and never trained on. Standard library only; the output depends only on the
input files.
"""

import glob
import hashlib
import math
import os
import struct
import subprocess
import sys

LOCALE_DIR = "/usr/share/locale"

# States: 0 for anything that is not Myanmar (and the text's two ends), one per
# code point U+1000..U+109F, one for Myanmar Extended-A, one for Extended-B.
OTHER = 0
EXT_A = 161
EXT_B = 162
STATES = 163

# Add-alpha smoothing of both chains.
ALPHA = 0.5
# Unicode writes Shan, Mon, Karen and Pali in the block's later code points and
# in its extensions, which Burmese training text hardly holds, while Zawgyi
# spends the same code points on Burmese glyph forms. The Unicode chain gives
# this share of every state's next step to those letters, evenly.
MINORITY_SHARE = 0.05
# Transitions that one encoding never stores, whatever the training text
# holds, weigh at least this much (in nats) for the other: a virama (U+1039)
# is written right after a consonant in Unicode, but Zawgyi's killer (also
# U+1039) follows vowel signs and the dot below; a vowel sign E (U+1031) in
# front of a word's first consonant is typed only in Zawgyi; Unicode's kinzi
# is a consonant with asat and virama (U+103A U+1039), which Zawgyi has no use
# for.
RULE_WEIGHT = 5.0
ZAWGYI_ONLY = [(" ", "\u1031")] + [(chr(c), "\u1039") for c in range(0x102B, 0x103F)
                                    if c not in (0x1039, 0x103A)]
UNICODE_ONLY = [("\u103A", "\u1039")]
SCALE = 100  # the table holds hundredths of a nat
LIMIT = 2000  # and none beyond 20 nats: a pair one chain never saw is no proof
HOLDOUT_BUCKETS = 5


def state(ch):
    c = ord(ch)
    if 0x1000 <= c <= 0x109F:
        return c - 0x1000 + 1
    if 0xAA60 <= c <= 0xAA7F:
        return EXT_A
    if 0xA9E0 <= c <= 0xA9FF:
        return EXT_B
    return OTHER


def is_minority(s):
    # U+1050..U+109F and the extensions.
    return s >= state("\u1050")


def is_letter(ch):
    """A Myanmar letter or sign: digits and the two section marks do not count."""
    c = ord(ch)
    if 0x1040 <= c <= 0x104B:
        return False
    return state(ch) != OTHER


def letters(line):
    return sum(1 for ch in line if is_letter(ch))


def states_of(line):
    out = [OTHER]
    for ch in line:
        out.append(state(ch))
    out.append(OTHER)
    return out


def read_mo(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic == 0x950412DE else ">"
    _, count, _, tr_offset = struct.unpack(endian + "4I", data[4:20])
    texts = []
    for i in range(count):
        length, offset = struct.unpack(endian + "2I", data[tr_offset + 8 * i:tr_offset + 8 * i + 8])
        raw = data[offset:offset + length]
        try:
            texts.append(raw.decode("utf-8"))
        except UnicodeDecodeError:
            continue
    return texts


def catalogue_lines():
    """Unique Myanmar lines of the catalogues, in a fixed order."""
    seen = set()
    paths = sorted(set(os.path.realpath(p) for p in glob.glob(
        os.path.join(LOCALE_DIR, "my", "LC_MESSAGES", "*.mo"))))
    for path in paths:
        for text in read_mo(path):
            for form in text.split("\0"):
                for line in form.split("\n"):
                    line = line.strip()
                    if letters(line) > 0:
                        seen.add(line)
    return sorted(seen)


def held_out(line):
    return hashlib.sha256(line.encode("utf-8")).digest()[0] % HOLDOUT_BUCKETS == 0


def to_zawgyi(lines):
    if not lines:
        return []
    result = subprocess.run(["uconv", "-f", "utf-8", "-t", "utf-8", "-x", "my-Zawgyi"],
                            input="\n".join(lines) + "\n", capture_output=True, text=True,
                            check=True)
    out = result.stdout.split("\n")[:-1]
    if len(out) != len(lines):
        sys.exit("uconv changed the number of lines")
    return out


def corpus_texts(corpus):
    base = os.path.join(corpus, "text", "zawgyi")
    pairs = [("udhr_mya_unicode_src.txt", "udhr_mya_zawgyi_out.txt"),
             ("mmgov_unicode_out.txt", "mmgov_zawgyi_src.txt")]
    unicode_lines, zawgyi_lines = [], []
    for uni, zg in pairs:
        with open(os.path.join(base, uni), encoding="utf-8") as f:
            unicode_lines += f.read().split("\n")
        with open(os.path.join(base, zg), encoding="utf-8") as f:
            zawgyi_lines += f.read().split("\n")
    return unicode_lines, zawgyi_lines


def split_data(corpus):
    catalogue = catalogue_lines()
    train = [line for line in catalogue if not held_out(line)]
    test = [line for line in catalogue if held_out(line)]
    uni, zg = corpus_texts(corpus)
    return (uni + train, zg + to_zawgyi(train)), (test, to_zawgyi(test))


def count(lines):
    counts = [[0] * STATES for _ in range(STATES)]
    for line in lines:
        if letters(line) == 0:
            continue
        seq = states_of(line)
        for a, b in zip(seq, seq[1:]):
            counts[a][b] += 1
    return counts


def log_probs(counts, minority_share):
    minority = [b for b in range(STATES) if is_minority(b)]
    table = []
    for a in range(STATES):
        total = sum(counts[a]) + ALPHA * STATES
        row = [(1 - minority_share) * (counts[a][b] + ALPHA) / total for b in range(STATES)]
        for b in minority:
            row[b] += minority_share / len(minority)
        table.append([math.log(v) for v in row])
    return table


def vary_mark_order(lines):
    """Zawgyi draws the killer and the dot below in either order, and people
    type both; the transliterator writes one. Every second such pair is
    swapped."""
    out, swap = [], False
    for line in lines:
        parts = line.split("\u1039\u1037")
        line = parts[0]
        for part in parts[1:]:
            line += ("\u1037\u1039" if swap else "\u1039\u1037") + part
            swap = not swap
        out.append(line)
    return out


def train(unicode_lines, zawgyi_lines):
    uni = log_probs(count(unicode_lines), MINORITY_SHARE)
    zg = log_probs(count(vary_mark_order(zawgyi_lines)), 0.0)
    table = []
    for a in range(STATES):
        row = []
        for b in range(STATES):
            if a == OTHER and b == OTHER:
                row.append(0)  # runs of other text say nothing
            else:
                value = round((zg[a][b] - uni[a][b]) * SCALE)
                row.append(max(-LIMIT, min(LIMIT, value)))
        table.append(row)
    weight = round(RULE_WEIGHT * SCALE)
    for a, b in ZAWGYI_ONLY:
        table[state(a)][state(b)] = max(table[state(a)][state(b)], weight)
    for a, b in UNICODE_ONLY:
        table[state(a)][state(b)] = min(table[state(a)][state(b)], -weight)
    return table


def write_model(table, path):
    with open(path, "w", encoding="utf-8") as f:
        f.write("// Generated by engine/tools/train_zawgyi.py; do not edit.\n")
        f.write("// Log-likelihood ratio, Zawgyi over Unicode, of each transition between\n")
        f.write("// states (see detect.cpp), in hundredths of a nat.\n")
        f.write("constexpr int kModelStates = %d;\n" % STATES)
        f.write("constexpr double kModelScale = %d;\n" % SCALE)
        f.write("constexpr std::int16_t kModelRatio[kModelStates][kModelStates] = {\n")
        for row in table:
            f.write("    {" + ",".join(str(v) for v in row) + "},\n")
        f.write("};\n")


def read_model(path):
    table = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("{") and line.endswith("},"):
                table.append([int(v) for v in line[1:-2].split(",")])
    if len(table) != STATES:
        sys.exit("not a model file: " + path)
    return table


def probability(table, line):
    if letters(line) == 0:
        return None
    seq = states_of(line)
    llr = sum(table[a][b] for a, b in zip(seq, seq[1:])) / SCALE
    if llr > 40:
        return 1.0
    if llr < -40:
        return 0.0
    return 1.0 / (1.0 + math.exp(-llr))


def evaluate(table, unicode_lines, zawgyi_lines):
    right_uni = right_zg = total = 0
    for uni, zg in zip(unicode_lines, zawgyi_lines):
        if uni == zg or letters(uni) < 6:
            continue
        total += 1
        right_uni += probability(table, uni) < 0.5
        right_zg += probability(table, zg) > 0.5
    return total, right_uni, right_zg


def main(argv):
    if len(argv) >= 3 and argv[1] == "train":
        (uni, zg), _ = split_data(argv[2])
        write_model(train(uni, zg), argv[3])
    elif len(argv) >= 3 and argv[1] == "evaluate":
        (uni, zg), (test_uni, test_zg) = split_data(argv[2])
        table = read_model(argv[3]) if len(argv) > 3 else train(uni, zg)
        total, right_uni, right_zg = evaluate(table, test_uni, test_zg)
        print("held-out lines: %d" % total)
        print("Unicode read as Unicode: %d (%.2f%%)" % (right_uni, 100.0 * right_uni / total))
        print("Zawgyi read as Zawgyi: %d (%.2f%%)" % (right_zg, 100.0 * right_zg / total))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
