import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  characterCount,
  countCodePoints,
  createPageState,
  fontAfterKey,
  fontsPassingFilter,
  kilobytes,
  lineCount,
  messageOf,
  normalizeLineBreaks,
  outputLineFor,
  saveFilter,
  statusLine,
} from '../js/state.js';
import { FONTS } from './helpers.mjs';

test('the page starts with the sidebar open, KNU, the text converter and nothing else set', () => {
  assert.deepEqual(createPageState(), {
    filterText: '',
    sidebarOpen: true,
    textSize: 24,
    selectedFontId: 'knu',
    mode: 'text',
    legacyText: '',
    fixOrder: false,
    textHint: null,
    fileHint: null,
    dismissedHint: '',
    chosenFile: null,
    fileFonts: null,
    keepOtherFonts: false,
    busy: false,
    progress: 0,
    statusMessage: '',
    errorMessage: '',
    savedFile: null,
    batch: null,
  });
});

test('the filter keeps the fonts whose display name contains it, in registry order', () => {
  const cases = [
    ['', FONTS.map((f) => f.name)],
    ['ZAW', ['Zawgyi']],
    ['karen', ['NewKaren', 'Kp1 (East Poe Karen)', 'KarenKBC']],
    ['_', ['YDN_pkn', 'Wwin_Burmese']],
    ['saw ', ['Saw Kanyaw']], // spaces are not trimmed
    [' saw', []],
    ['wwinburmese', []], // ids are not searched
    ['(east', ['Kp1 (East Poe Karen)']], // a plain substring, not a pattern
    ['xyz', []],
  ];
  for (const [filter, names] of cases) {
    assert.deepEqual(
      fontsPassingFilter(FONTS, filter).map((f) => f.name),
      names,
      `filter ${JSON.stringify(filter)}`,
    );
  }
});

test('typed and pasted line breaks become single LF characters', () => {
  const cases = [
    ['a\r\nb', 'a\nb'],
    ['a\rb', 'a\nb'],
    ['a\r\r\nb', 'a\n\nb'],
    ['a\n\rb', 'a\n\nb'],
    ['a\nb', 'a\nb'],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeLineBreaks(input), expected, JSON.stringify(input));
});

test('counts are code points, grouped as the locale writes numbers', () => {
  const cases = [
    ['', 'en-US', '0 characters'],
    ['a', 'en-US', '1 characters'],
    ['😀', 'en-US', '1 characters'], // a surrogate pair counts once
    ['a\ud800b', 'en-US', '3 characters'], // a lone surrogate counts as one
    ['\udc00\ud800', 'en-US', '2 characters'],
    ['ကြ\n', 'en-US', '3 characters'], // marks and line breaks count
    ['x'.repeat(1234), 'en-US', '1,234 characters'],
    ['x'.repeat(1234), 'de-DE', '1.234 characters'],
    ['😀'.repeat(1000), 'en-US', '1,000 characters'],
  ];
  for (const [text, locale, expected] of cases) {
    assert.equal(characterCount(text, locale), expected, `${text.slice(0, 4)}… in ${locale}`);
  }
  assert.equal(countCodePoints('a😀b'), 3);
});

test('file sizes show in KB with one decimal and no grouping', () => {
  const cases = [
    [2048, '2.0'],
    [5242880, '5120.0'],
    [1, '0.0'],
    [1536, '1.5'],
    [1075, '1.0'],
    [1048576, '1024.0'],
  ];
  for (const [size, kb] of cases) assert.equal(kilobytes(size), kb, String(size));
});

test('the status line shows the error over the status message, in the alert role', () => {
  const cases = [
    [{ statusMessage: '', errorMessage: '' }, { text: '', role: 'status' }],
    [{ statusMessage: 'Saved.', errorMessage: '' }, { text: 'Saved.', role: 'status' }],
    [{ statusMessage: 'Saved.', errorMessage: 'Failed.' }, { text: 'Failed.', role: 'alert' }],
    [{ statusMessage: '', errorMessage: 'Failed.' }, { text: 'Failed.', role: 'alert' }],
  ];
  for (const [messages, expected] of cases) assert.deepEqual(statusLine(messages), expected);
});

test('the save dialog filter is named after the extension in upper case and lists it as written', () => {
  const cases = [
    ['vesko-unicode.txt', { name: 'TXT', extensions: ['txt'] }],
    ['report-unicode.docx', { name: 'DOCX', extensions: ['docx'] }],
    ['REPORT-unicode.DOCX', { name: 'DOCX', extensions: ['DOCX'] }],
    ['minutes.2024.final-unicode.xlsx', { name: 'XLSX', extensions: ['xlsx'] }],
    ['README', { name: 'README', extensions: ['README'] }],
  ];
  for (const [name, filter] of cases) assert.deepEqual(saveFilter(name), filter, name);
});

test('a failure message is the native string or the error message, else nothing', () => {
  const cases = [
    ['This file is empty.', 'This file is empty.'],
    [new Error('Could not read the file.'), 'Could not read the file.'],
    [undefined, ''],
    [null, ''],
    [42, ''],
    [{}, ''],
  ];
  for (const [failure, message] of cases) assert.equal(messageOf(failure), message);
});

test('the output line that shows an edited line: the same one, else the one at the same fraction', () => {
  const cases = [
    // legacy text, edited line, output text, expected output line
    ['a\nb\nc', 2, 'A\nB\nC', 2],
    ['a\nb\nc', 0, 'A\nB\nC', 0],
    ['one line', 0, 'ONE LINE', 0],
    ['a\n\n', 2, 'A\n\n', 2], // empty lines at the end count
    ['a\nb\nc\nd\ne', 4, 'A\nB\nC', 2], // fewer lines: the last for the last
    ['a\nb\nc\nd\ne', 2, 'A\nB\nC', 1], // and the middle for the middle
    ['a\nb', 1, 'A\nB\nC\nD\nE', 4], // more lines
    ['a', 0, 'A\nB', 0], // one legacy line: the top
  ];
  for (const [legacy, edited, output, expected] of cases) {
    assert.equal(outputLineFor(edited, lineCount(legacy), lineCount(output)), expected, JSON.stringify([legacy, edited, output]));
  }
  assert.deepEqual(['', 'x', '\n', 'a\nb\n'].map(lineCount), [1, 1, 2, 3]);
});

test('the arrow keys, Home and End move between the fonts shown, and stop at the ends', () => {
  const shown = fontsPassingFilter(FONTS, 'karen'); // newkaren, kp1, karenkbc
  const cases = [
    // from, key, to
    ['kp1', 'ArrowDown', 'karenkbc'],
    ['kp1', 'ArrowUp', 'newkaren'],
    ['newkaren', 'ArrowUp', null],
    ['karenkbc', 'ArrowDown', null],
    ['kp1', 'Home', 'newkaren'],
    ['kp1', 'End', 'karenkbc'],
    ['newkaren', 'Home', null],
    ['knu', 'ArrowDown', 'newkaren'], // the selected font is filtered out
    ['knu', 'ArrowUp', 'karenkbc'],
    ['kp1', 'ArrowLeft', null],
    ['kp1', 'Enter', null],
  ];
  for (const [from, key, to] of cases) assert.equal(fontAfterKey(shown, from, key), to, `${from} ${key}`);
  assert.equal(fontAfterKey([], 'knu', 'ArrowDown'), null);
});
