// Times `vesko text` against the same tables applied by Node.js, both as
// whole processes on the same realistic text, and prints the ratio per font.
//
//   node bench/compare_node.mjs BUILD_DIR [BYTES] [RUNS] [FONT...]
//
// BUILD_DIR holds cli/vesko and bench/bench_text. Runs alternate between the
// two programs; each figure is the median of RUNS runs.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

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
const fonts = only.length ? only : ['knu', 'newkaren', 'sawkanyaw', 'sawcfcr', 'ydn', 'kbts', 'sawmu',
  'sbo', 'zwekabin', 'kp1', 'wininnwa', 'wwinburmese', 'zawgyi', 'karenkbc'];

const work = mkdtempSync(join(tmpdir(), 'vesko-bench-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function time(command, args, output) {
  const start = process.hrtime.bigint();
  const result = spawnSync(command, args, { stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 28 });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (result.status !== 0) throw new Error(`${command} failed`);
  if (output) writeFileSync(output, result.stdout);
  return seconds;
}

console.log(`${bytes} bytes of realistic text per font, median of ${runs} runs, whole processes`);
console.log('font          vesko s   MB/s    node s   MB/s   ratio  same output');
try {
  for (const font of fonts) {
    const input = join(work, `${font}.txt`);
    const text = spawnSync(join(buildDir, 'bench', 'bench_text'), [font, String(bytes)], { maxBuffer: 1 << 28 });
    writeFileSync(input, text.stdout);
    const size = text.stdout.length / 1e6;
    const ours = [];
    const theirs = [];
    for (let i = 0; i < runs; i++) {
      ours.push(time(vesko, ['text', '--font', font, input], i === 0 && join(work, 'vesko.out')));
      theirs.push(time(process.execPath, [nodeConvert, tables, font, input], i === 0 && join(work, 'node.out')));
    }
    const same = readFileSync(join(work, 'vesko.out')).equals(readFileSync(join(work, 'node.out')));
    const a = median(ours);
    const b = median(theirs);
    console.log(`${font.padEnd(12)} ${a.toFixed(3).padStart(8)} ${(size / a).toFixed(1).padStart(6)}  ` +
      `${b.toFixed(3).padStart(8)} ${(size / b).toFixed(1).padStart(6)} ${(b / a).toFixed(1).padStart(6)}x  ${same ? 'yes' : 'NO'}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
