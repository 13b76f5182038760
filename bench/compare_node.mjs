// Times `vesko text` against the same tables applied by Node.js, both as
// whole processes on the same realistic text, and prints the ratio per font.
//
//   node bench/compare_node.mjs BUILD_DIR [BYTES] [RUNS] [FONT...]
//
// BUILD_DIR holds cli/vesko and bench/bench_text. Runs alternate between the
// two programs; each figure is the median of RUNS runs. Every run is timed by
// bash's `time`, which starts the program with its output going straight to
// a file: the wall time from start to exit, and the CPU time the process
// itself used (user + system), which leaves out the time spent waiting on a
// machine shared with other work. Neither includes the cost of starting bash
// from Node.js, which is the same for both programs.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadReference } from '../tests/differential/reference.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [buildDir, bytesArg = '2097152', runsArg = '5', ...only] = process.argv.slice(2);
if (!buildDir) {
  console.error('usage: node bench/compare_node.mjs BUILD_DIR [BYTES] [RUNS] [FONT...]');
  process.exit(2);
}
const bytes = Number(bytesArg);
const runs = Number(runsArg);
const vesko = join(buildDir, 'cli', 'vesko');
const tables = join(here, '..', 'engine', 'tables');
const nodeConvert = join(here, 'node_convert.mjs');
const fonts = only.length ? only : Object.keys(loadReference(tables).fonts);

const work = mkdtempSync(join(tmpdir(), 'vesko-bench-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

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

console.log(`${bytes} bytes of realistic text per font, median of ${runs} runs, whole processes`);
console.log('               ---- wall time (s, MB/s) ----        ---- CPU time (s) ----');
console.log('font          vesko   MB/s    node  MB/s  ratio   vesko    node  ratio  same output');
try {
  for (const font of fonts) {
    const input = join(work, `${font}.txt`);
    const text = spawnSync(join(buildDir, 'bench', 'bench_text'), [font, String(bytes)], { maxBuffer: 1 << 28 });
    writeFileSync(input, text.stdout);
    const size = text.stdout.length / 1e6;
    const ours = [];
    const theirs = [];
    for (let i = 0; i < runs; i++) {
      ours.push(time(vesko, ['text', '--font', font, input], join(work, 'vesko.out')));
      theirs.push(time(process.execPath, [nodeConvert, tables, font, input], join(work, 'node.out')));
    }
    const same = readFileSync(join(work, 'vesko.out')).equals(readFileSync(join(work, 'node.out')));
    const a = median(ours.map((t) => t.wall));
    const b = median(theirs.map((t) => t.wall));
    const ac = median(ours.map((t) => t.cpu));
    const bc = median(theirs.map((t) => t.cpu));
    console.log(`${font.padEnd(12)} ${a.toFixed(3).padStart(6)} ${(size / a).toFixed(1).padStart(6)} ` +
      `${b.toFixed(3).padStart(7)} ${(size / b).toFixed(1).padStart(5)} ${(b / a).toFixed(1).padStart(5)}x ` +
      `${ac.toFixed(3).padStart(7)} ${bc.toFixed(3).padStart(7)} ${(bc / ac).toFixed(1).padStart(5)}x  ${same ? 'yes' : 'NO'}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
