// Times `vesko text` against the same tables applied by Node.js, both as
// whole processes on the same realistic text, and prints the ratio per font
// and shape of text.
//
//   node bench/compare_node.mjs BUILD_DIR [BYTES] [RUNS] [--shape=keys|named|both]
//                               [--baseline=BUILD_DIR] [FONT...]
//
// BUILD_DIR holds cli/vesko and bench/bench_text. Two shapes of text, both
// words of 3 to 8 characters separated by spaces, about BYTES of UTF-8:
//
//   keys   the keys of the font's first stage, from bench_text;
//   named  every character the font's table names (its ASCII and Latin-1
//          characters for a font typed on a keyboard, its Myanmar code points
//          for a font of Myanmar code points), drawn with a fixed seed.
//
// Both by default. The named shape reaches rules the keys alone never
// trigger, and for some fonts converts in a few milliseconds, where what a
// process costs beside the conversion decides the ratio.
//
// Runs alternate between the two programs; each figure is the best (the
// minimum) of RUNS runs, the one least disturbed by other work on the
// machine. With --baseline, the `vesko` of a second build (an earlier
// commit) runs in turn with them, and its ratio to Node.js is printed
// beside: a change measured side by side, under the same load. Every run is timed by bash's `time`, which starts the program with
// its output going straight to a file: the wall time from start to exit, and
// the CPU time the process itself used (user + system). Neither includes the
// cost of starting bash from Node.js, which is the same for both programs.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadReference, statement } from '../tests/differential/reference.mjs';

const usage = 'usage: node bench/compare_node.mjs BUILD_DIR [BYTES] [RUNS] ' +
  '[--shape=keys|named|both] [--baseline=BUILD_DIR] [FONT...]';
const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const shapeArg = argv.find((a) => a.startsWith('--shape='));
const baselineArg = argv.find((a) => a.startsWith('--baseline='));
const [buildDir, bytesArg = '2097152', runsArg = '7', ...only] =
  argv.filter((a) => a !== shapeArg && a !== baselineArg);
const shapes = { keys: ['keys'], named: ['named'], both: ['keys', 'named'] }[shapeArg ? shapeArg.slice(8) : 'both'];
if (!buildDir || !shapes) {
  console.error(usage);
  process.exit(2);
}
const bytes = Number(bytesArg);
const runs = Number(runsArg);
const vesko = join(buildDir, 'cli', 'vesko');
const baseline = baselineArg ? join(baselineArg.slice(11), 'cli', 'vesko') : null;
const tables = join(here, '..', 'engine', 'tables');
const nodeConvert = join(here, 'node_convert.mjs');
const { alphabets } = loadReference(tables);
const fonts = only.length ? only : Object.keys(alphabets);

const work = mkdtempSync(join(tmpdir(), 'vesko-bench-'));
const best = (xs) => Math.min(...xs);

// The characters of the named shape: what the font's table names, without
// the space and line breaks that separate words and lines.
function namedCharacters(font) {
  const myanmar = statement.find((f) => f.id === font).keys === 'myanmar';
  const inMyanmarBlock = (c) => c >= '\u1000' && c <= '\u109F';
  return alphabets[font].filter((c) => c !== ' ' && c !== '\n' && c !== '\r' && inMyanmarBlock(c) === myanmar);
}

// A small seeded generator (mulberry32): the same text on every machine.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Words of 3 to 8 of the characters separated by spaces, up to `size` bytes
// of UTF-8.
function words(characters, size, seed) {
  const next = random(seed);
  const parts = [];
  let length = 0;
  for (;;) {
    let word = length ? ' ' : '';
    for (let n = 3 + Math.floor(next() * 6); n > 0; n--) word += characters[Math.floor(next() * characters.length)];
    const wordBytes = Buffer.byteLength(word);
    if (length + wordBytes > size) break;
    parts.push(word);
    length += wordBytes;
  }
  return Buffer.from(parts.join(''), 'utf8');
}

function makeText(font, shape) {
  if (shape === 'named') return words(namedCharacters(font), bytes, 1);
  const made = spawnSync(join(buildDir, 'bench', 'bench_text'), [font, String(bytes)], { maxBuffer: 1 << 28 });
  if (made.status !== 0) throw new Error(`bench_text failed: ${made.stderr}`);
  return made.stdout;
}

// Runs a command from bash with its output going to a file. Returns the wall
// time from bash's clock (microseconds) and the CPU time from its `time`
// (milliseconds), in seconds.
const timer = 'TIMEFORMAT="%3U %3S"; out=$1; shift; start=$EPOCHREALTIME; ' +
  '{ time "$@" > "$out"; } 2>&1; status=$?; end=$EPOCHREALTIME; ' +
  'echo "${start/[.,]/} ${end/[.,]/}"; exit $status';
function time(command, args, output) {
  const timed = spawnSync('bash', ['-c', timer, 'bash', output, command, ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  if (timed.status !== 0) throw new Error(`${command} failed: ${timed.stderr}`);
  const [cpuLine, clockLine] = timed.stdout.toString().trim().split('\n').slice(-2);
  const [user, system] = cpuLine.split(' ').map(Number);
  const [start, end] = clockLine.split(' ').map(Number);
  return { wall: (end - start) / 1e6, cpu: user + system };
}

console.log(`${bytes} bytes of text per font and shape, best of ${runs} runs, whole processes`);
console.log('                     ---- wall time (s, MB/s) ----        ---- CPU time (s) ----' +
  (baseline ? '   ------- baseline -------' : ''));
console.log('font         shape   vesko   MB/s    node  MB/s  ratio   vesko    node  ratio  same output' +
  (baseline ? '   wall  ratio    CPU  ratio' : ''));
let lowest = Infinity;
try {
  for (const font of fonts) {
    for (const shape of shapes) {
      const input = join(work, `${font}-${shape}.txt`);
      const text = makeText(font, shape);
      writeFileSync(input, text);
      const size = text.length / 1e6;
      const ours = [];
      const theirs = [];
      const before = [];
      for (let i = 0; i < runs; i++) {
        ours.push(time(vesko, ['text', '--font', font, input], join(work, 'vesko.out')));
        theirs.push(time(process.execPath, [nodeConvert, tables, font, input], join(work, 'node.out')));
        if (baseline) before.push(time(baseline, ['text', '--font', font, input], join(work, 'baseline.out')));
      }
      const same = readFileSync(join(work, 'vesko.out')).equals(readFileSync(join(work, 'node.out'))) &&
        (!baseline || readFileSync(join(work, 'baseline.out')).equals(readFileSync(join(work, 'node.out'))));
      const a = best(ours.map((t) => t.wall));
      const b = best(theirs.map((t) => t.wall));
      const ac = best(ours.map((t) => t.cpu));
      const bc = best(theirs.map((t) => t.cpu));
      lowest = Math.min(lowest, b / a);
      let line = `${font.padEnd(12)} ${shape.padEnd(6)} ${a.toFixed(3).padStart(6)} ${(size / a).toFixed(1).padStart(6)} ` +
        `${b.toFixed(3).padStart(7)} ${(size / b).toFixed(1).padStart(5)} ${(b / a).toFixed(1).padStart(5)}x ` +
        `${ac.toFixed(3).padStart(7)} ${bc.toFixed(3).padStart(7)} ${(bc / ac).toFixed(1).padStart(5)}x  ${same ? 'yes' : 'NO '}`;
      if (baseline) {
        const c = best(before.map((t) => t.wall));
        const cc = best(before.map((t) => t.cpu));
        line += `        ${c.toFixed(3).padStart(6)} ${(b / c).toFixed(1).padStart(5)}x` +
          ` ${cc.toFixed(3).padStart(6)} ${(bc / cc).toFixed(1).padStart(5)}x`;
      }
      console.log(line);
    }
  }
  console.log(`lowest wall-time ratio: ${lowest.toFixed(1)}x`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
