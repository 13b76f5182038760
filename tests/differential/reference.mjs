// The conversions of every font done the way a browser would do them: the
// table files applied with String.prototype.replace and global RegExps. The
// reference that the engine is compared with.
//
// Runs on Node.js 18 and later, with no packages.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const fontIds = ['knu', 'newkaren', 'sawkanyaw', 'sawcfcr', 'ydn', 'kbts', 'sawmu', 'sbo',
  'zwekabin', 'kp1', 'wininnwa', 'wwinburmese', 'zawgyi', 'karenkbc'];

// Reads the table files of tableDir; returns { fonts, alphabets }: a converter
// per font id, and the characters each font's table names.
export function loadReference(tableDir) {
  const decode = (side) =>
    side === '\u2205' ? '' : side.replace(/\\u([0-9A-F]{4})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));

  const sections = {};
  const alphabets = {};
  for (const file of fontIds) {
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
  return { fonts, alphabets };
}
