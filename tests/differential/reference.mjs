// The conversions of every font done the way a browser would do them: the
// table files applied with String.prototype.replace and global RegExps. The
// reference that the engine is compared with.
//
// Each font's pipeline is written out here again, apart from the manifests
// at the head of the table files, so that the reference does not take the
// engine's reading of them on trust: checkManifests compares the two.
//
// Runs on Node.js 18 and later, with no packages.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

// Every font in registry order: its stages and its keys.
export const statement = [
  { id: 'knu', stages: ['rules knuRules'] },
  { id: 'newkaren', stages: ['rules newKarenRules'] },
  { id: 'sawkanyaw', stages: ['rules sawKanyawRules'] },
  { id: 'sawcfcr', stages: ['rules sawcfcrRules'] },
  { id: 'ydn', stages: ['rules ydnRules'] },
  { id: 'kbts', stages: ['rules kbtsRules'], keys: 'myanmar' },
  { id: 'sawmu', stages: ['rules sawmuRules'] },
  { id: 'sbo', stages: ['rules sboRules'] },
  { id: 'zwekabin', stages: ['rules zwekabinRules'], keys: 'myanmar' },
  { id: 'kp1', stages: ['rules kp1KeyRules', 'repeat kp1LoopRule', 'rules kp1OrderRules', 'rules kp1FinalRules'] },
  { id: 'wininnwa', stages: ['map winInnwaMap', 'rules zawgyiRules from zawgyi.table'] },
  { id: 'wwinburmese', stages: ['map wwinBurmeseMap', 'rules zawgyiRules from zawgyi.table'] },
  { id: 'zawgyi', stages: ['rules zawgyiRules'], keys: 'myanmar' },
  { id: 'karenkbc', stages: ['run-map karenKbcMap'] },
];
export const fontIds = statement.map((font) => font.id);

// Reads the manifest and the sections of one table file.
function readTable(tableDir, id) {
  const manifest = { stages: [], documentFonts: [] };
  const sections = {};
  let current = null;
  for (const line of readFileSync(join(tableDir, `${id}.table`), 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const header = /^\[(\w+)\]$/.exec(line);
    if (header) {
      current = header[1] === 'font' ? manifest : (sections[header[1]] = []);
      continue;
    }
    if (current === manifest) {
      const field = /^([a-z ]+): (.*)$/.exec(line);
      if (!field) throw new Error(`${id}.table: cannot read manifest line "${line}"`);
      if (field[1] === 'stage') manifest.stages.push(field[2]);
      else if (field[1] === 'document font') manifest.documentFonts.push(field[2]);
      else manifest[field[1]] = field[2];
      continue;
    }
    const entry = /^\d+\. (.*) \u21D2 (.*)$/.exec(line);
    if (!entry) throw new Error(`${id}.table: cannot read "${line}"`);
    current.push({ left: entry[1], right: entry[2] });
  }
  return { manifest, sections };
}

// The differences between the manifests of tableDir and the statement above,
// as sentences; none when they agree.
export function checkManifests(tableDir) {
  const problems = [];
  statement.forEach((font, i) => {
    const { manifest } = readTable(tableDir, font.id);
    const expected = {
      id: font.id,
      order: String(i + 1),
      keys: font.keys ?? 'ascii-latin1',
      stages: font.stages.join(' | '),
    };
    const actual = { ...manifest, stages: manifest.stages.join(' | ') };
    for (const [field, value] of Object.entries(expected)) {
      if (actual[field] !== value) problems.push(`${font.id}.table: ${field} is "${actual[field]}", expected "${value}"`);
    }
    if (manifest.documentFonts.length === 0) problems.push(`${font.id}.table: no document font`);
  });
  return problems;
}

// Reads the table files of tableDir; returns { fonts, alphabets }: a converter
// per font id, and the characters each font's table names.
export function loadReference(tableDir) {
  const decode = (side) =>
    side === '\u2205' ? '' : side.replace(/\\u([0-9A-F]{4})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));

  const sections = {};
  const alphabets = {};
  for (const id of fontIds) {
    const chars = new Set();
    for (const [name, entries] of Object.entries(readTable(tableDir, id).sections)) {
      sections[name] = entries.map(({ left, right }) => ({ left, right: decode(right) }));
      for (const { left, right } of entries) for (const c of decode(left) + decode(right)) chars.add(c);
    }
    alphabets[id] = [...chars];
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

  // Each kind of stage as a function of the text.
  function rules(name) {
    const list = ruleList(name);
    return (text) => applyRules(list, text);
  }

  function map(name) {
    const table = new Map(sections[name].map(({ left, right }) => [decode(left), right]));
    return (text) => Array.from(text).map((c) => (table.has(c) ? table.get(c) : c)).join('');
  }

  function repeat(name) {
    const [rule] = ruleList(name);
    const probe = new RegExp(rule.re.source);
    return (text) => {
      while (probe.test(text)) text = text.replace(rule.re, rule.to);
      return text;
    };
  }

  function runMap(name) {
    const table = new Map(sections[name].map(({ left, right }) => [decode(left), right]));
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
          out[o] = table.has(r) ? table.get(r) : r;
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

  const kinds = { rules, map, repeat, 'run-map': runMap };
  const fonts = {};
  for (const font of statement) {
    const stages = font.stages.map((stage) => {
      const [kind, name] = stage.split(' ');
      return kinds[kind](name);
    });
    fonts[font.id] = (text) => (text === '' ? '' : stages.reduce((t, stage) => stage(t), text));
  }
  return { fonts, alphabets };
}
