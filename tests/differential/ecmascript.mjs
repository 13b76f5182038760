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
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [vesko, tableDir, perFontArg = '3000', seedArg = '1'] = process.argv.slice(2);
if (!vesko || !tableDir) {
  console.error('usage: node ecmascript.mjs VESKO TABLE_DIR [INPUTS_PER_FONT] [SEED]');
  process.exit(2);
}
const perFont = Number(perFontArg);

// --- tables -----------------------------------------------------------------

const decode = (side) =>
  side === '\u2205' ? '' : side.replace(/\\u([0-9A-F]{4})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));

const sections = {};
const alphabets = {};
for (const file of ['knu', 'newkaren', 'sawkanyaw', 'sawcfcr', 'ydn', 'kbts', 'sawmu', 'sbo',
  'zwekabin', 'kp1', 'zawgyi', 'wininnwa', 'wwinburmese', 'karenkbc']) {
  let current = null;
  const chars = new Set();
  for (const line of readFileSync(join(tableDir, `${file}.table`), 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const header = /^\[(\w+)\]$/.exec(line);
    if (header) {
      current = sections[header[1]] = [];
      continue;
    }
    const entry = /^\d+\. (.*) \u21D2 (.*)$/.exec(line);
    if (!entry) throw new Error(`${file}.table: cannot read "${line}"`);
    current.push({ left: entry[1], right: decode(entry[2]) });
    for (const c of decode(entry[1]) + decode(entry[2])) chars.add(c);
  }
  alphabets[file] = [...chars];
}

// The engine lets the dot take a surrogate pair whole so that no replacement
// lands between its halves; the reference does the same.
function surrogateAwareDot(source) {
  let out = '';
  let inClass = false;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '\\') {
      out += c + source[++i];
    } else if (inClass) {
      if (c === ']') inClass = false;
      out += c;
    } else if (c === '[') {
      inClass = true;
      out += c;
    } else if (c === '.') {
      out += '(?:[\\uD800-\\uDBFF][\\uDC00-\\uDFFF]|[^\\n\\r\\u2028\\u2029])';
    } else {
      out += c;
    }
  }
  return out;
}

const ruleList = (name) =>
  sections[name].map(({ left, right }) => ({ re: new RegExp(surrogateAwareDot(left), 'g'), to: right }));
const applyRules = (rules, text) => rules.reduce((t, r) => t.replace(r.re, r.to), text);

function mapThenZawgyi(mapName) {
  const map = new Map(sections[mapName].map(({ left, right }) => [decode(left), right]));
  const zawgyi = ruleList('zawgyiRules');
  return (text) => applyRules(zawgyi, Array.from(text).map((c) => (map.has(c) ? map.get(c) : c)).join(''));
}

function kp1() {
  const key = ruleList('kp1KeyRules');
  const loop = ruleList('kp1LoopRule')[0];
  const probe = new RegExp(loop.re.source);
  const order = ruleList('kp1OrderRules');
  const final = ruleList('kp1FinalRules');
  return (text) => {
    if (text === '') return '';
    let t = applyRules(key, text);
    while (probe.test(t)) t = t.replace(loop.re, loop.to);
    return applyRules(final, applyRules(order, t));
  };
}

function karenKbc() {
  const map = new Map(sections.karenKbcMap.map(({ left, right }) => [decode(left), right]));
  const consonant = /^[\u1000-\u1021\u1027\u103F\u1061\u1065\u1066]/;
  return (text) => {
    const items = Array.from(text);
    const out = new Array(items.length).fill('');
    for (let o = 0; o < items.length; ) {
      const r = items[o];
      if (o + 1 < items.length && r === items[o + 1] && (r === '=' || r === '+')) {
        out[o] = r === '=' ? '\u201C' : '\u201D';
        o += 2;
      } else {
        out[o] = map.has(r) ? map.get(r) : r;
        o += 1;
      }
    }
    for (let o = 0; o + 1 < items.length; o++) {
      if (out[o] === '\u103C' && consonant.test(out[o + 1])) {
        out[o] = '';
        out[o + 1] = out[o + 1][0] + '\u103C' + out[o + 1].slice(1);
      }
    }
    return out.join('');
  };
}

const plain = (name) => {
  const rules = ruleList(name);
  return (text) => applyRules(rules, text);
};

const fonts = {
  knu: plain('knuRules'),
  newkaren: plain('newKarenRules'),
  sawkanyaw: plain('sawKanyawRules'),
  sawcfcr: plain('sawcfcrRules'),
  ydn: plain('ydnRules'),
  kbts: plain('kbtsRules'),
  sawmu: plain('sawmuRules'),
  sbo: plain('sboRules'),
  zwekabin: plain('zwekabinRules'),
  kp1: kp1(),
  wininnwa: mapThenZawgyi('winInnwaMap'),
  wwinburmese: mapThenZawgyi('wwinBurmeseMap'),
  zawgyi: plain('zawgyiRules'),
  karenkbc: karenKbc(),
};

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
  const alphabet = alphabets[font === 'wininnwa' || font === 'wwinburmese' ? font : font];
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
console.log(`compared ${compared} conversions with ECMAScript, ${failures} differ`);
process.exit(failures ? 1 : 0);
