// Compares `vesko text` with ECMAScript's own regular expressions.
//
// Reads the same table files as the engine, applies them the way a browser
// would (String.prototype.replace with a global RegExp), and checks that the
// engine gives exactly the same text for thousands of generated inputs per
// font.
//
//   node ecmascript.mjs VESKO TABLE_DIR [INPUTS_PER_FONT] [SEED]
//
// Runs on Node.js 18 and later, with no packages.
import { execFileSync } from 'node:child_process';
import { checkManifests, fontIds, loadReference } from './reference.mjs';

const [vesko, tableDir, perFontArg = '3000', seedArg = '1'] = process.argv.slice(2);
if (!vesko || !tableDir) {
  console.error('usage: node ecmascript.mjs VESKO TABLE_DIR [INPUTS_PER_FONT] [SEED]');
  process.exit(2);
}
const perFont = Number(perFontArg);

// The manifests, and the registry the engine built from them, must say what
// the reference's own statement of the pipelines says.
const manifestProblems = checkManifests(tableDir);
const registered = execFileSync(vesko, ['fonts']).toString('utf8').trim().split('\n').map((line) => line.split('\t')[0]);
if (registered.join(' ') !== fontIds.join(' ')) {
  manifestProblems.push(`vesko lists the fonts ${registered.join(' ')}, expected ${fontIds.join(' ')}`);
}
for (const problem of manifestProblems) console.error(problem);
if (manifestProblems.length) process.exit(1);

const { fonts, alphabets } = loadReference(tableDir);

// --- inputs -----------------------------------------------------------------

let state = Number(seedArg) >>> 0 || 1;
const random = () => {
  // xorshift32: the same inputs on every run with the same seed.
  state ^= state << 13;
  state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5;
  state >>>= 0;
  return state / 4294967296;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (low, high) => String.fromCharCode(low + Math.floor(random() * (high - low + 1)));

function generate(font, maxLength) {
  const alphabet = alphabets[font];
  const length = Math.floor(random() * (maxLength + 1));
  let text = '';
  for (let i = 0; i < length; i++) {
    const r = random();
    if (r < 0.55) text += pick(alphabet);
    else if (r < 0.7) text += between(0x1000, 0x109f);
    else if (r < 0.82) text += between(0x21, 0x7e);
    else if (r < 0.87) text += ' ';
    else if (r < 0.9) text += '\n';
    else if (r < 0.92) text += '\r';
    else if (r < 0.95) text += '\u200B';
    else if (r < 0.98) text += pick(['\u{1F600}', '\u{10000}', '\u{1D400}']);
    else text += between(0xa0, 0x24f);
  }
  return text.replaceAll('\0', '');
}

// --- comparison ---------------------------------------------------------------

const show = (s) =>
  Array.from(s)
    .map((c) => (c >= '!' && c <= '~' && c !== '\\' ? c : `\\u{${c.codePointAt(0).toString(16).toUpperCase()}}`))
    .join('');

let failures = 0;
let compared = 0;
for (const [font, convert] of Object.entries(fonts)) {
  const inputs = [];
  for (let i = 0; i < perFont; i++) inputs.push(generate(font, 30));
  for (let i = 0; i < perFont / 20; i++) inputs.push(generate(font, 400));
  const expected = inputs.map(convert);
  const stdout = execFileSync(vesko, ['text', '--font', font, '--each-line', '-z'], {
    input: Buffer.from(inputs.join('\0'), 'utf8'),
    maxBuffer: 1 << 28,
  }).toString('utf8');
  const actual = stdout.split('\0');
  if (actual.length !== inputs.length) {
    console.error(`${font}: expected ${inputs.length} records, got ${actual.length}`);
    failures++;
    continue;
  }
  let fontFailures = 0;
  for (let i = 0; i < inputs.length; i++) {
    // Compare as UTF-8, the form in which the engine's output leaves it.
    const want = Buffer.from(expected[i], 'utf8').toString('utf8');
    if (actual[i] !== want) {
      if (fontFailures < 5) {
        console.error(`${font}: input  ${show(inputs[i])}\n  ECMAScript ${show(want)}\n  vesko      ${show(actual[i])}`);
      }
      fontFailures++;
    }
  }
  compared += inputs.length;
  if (fontFailures) console.error(`${font}: ${fontFailures} of ${inputs.length} differ`);
  failures += fontFailures;
}
// Long texts, each converted whole by one process, as `vesko text` converts a
// file: the path that decodes, converts and encodes in buffers of its own.
function words(font, length) {
  const alphabet = alphabets[font].filter((c) => c !== ' ' && c !== '\n' && c !== '\r');
  let text = '';
  while (text.length < length) {
    if (text) text += ' ';
    for (let k = 3 + Math.floor(random() * 6); k > 0; k--) text += pick(alphabet);
  }
  return text;
}
for (const [font, convert] of Object.entries(fonts)) {
  const inputs = [words(font, 30000), words(font, 5000)];
  for (let i = 0; i < 4; i++) inputs.push(generate(font, 20000));
  for (const input of inputs) {
    const want = Buffer.from(convert(input), 'utf8').toString('utf8');
    const actual = execFileSync(vesko, ['text', '--font', font], {
      input: Buffer.from(input, 'utf8'),
      maxBuffer: 1 << 28,
    }).toString('utf8');
    compared++;
    if (actual !== want) {
      let at = 0;
      while (at < want.length && actual[at] === want[at]) at++;
      console.error(`${font}: a text of ${input.length} units differs from unit ${at}:\n  ECMAScript ${show(want.slice(at, at + 40))}\n  vesko      ${show(actual.slice(at, at + 40))}`);
      failures++;
    }
  }
}
console.log(`compared ${compared} conversions with ECMAScript, ${failures} differ`);
process.exit(failures ? 1 : 0);
