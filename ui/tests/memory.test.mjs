// What the page keeps between runs through the native side, the native open
// dialog, and the save message that names the folder.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { KEEP_TEXT_DELAY, Page } from '../js/page.js';
import { savedFileShown, savedMessage } from '../js/state.js';
import { fakeNative, FONTS, settle } from './helpers.mjs';

// A page over the fake native side with the app's own commands: recall
// answers what it is given, the others record their calls.
async function makePage({ kept = {}, saveAnswer = () => true, chooseAnswer = [] } = {}) {
  const { native, calls } = fakeNative(FONTS);
  const record = (name, answer) => (...args) => {
    (calls[name] ||= []).push(args);
    return Promise.resolve(answer);
  };
  Object.assign(native, {
    recall: record('recall', kept),
    remember: record('remember', null),
    keepText: record('keepText', { kept: true }),
    chooseFiles: record('chooseFiles', chooseAnswer),
    showInFolder: record('showInFolder', null),
  });
  const saves = [];
  const page = new Page({
    native,
    saveOutput: async (bytes, contentType, name, sourceId) => {
      saves.push({ name, sourceId });
      return saveAnswer(saves.length);
    },
    nativeFiles: true,
  });
  await page.loadFonts();
  return { page, calls, saves };
}

test('what the last run kept comes back: a known font, a size within the slider, the text', async () => {
  const cases = [
    // kept, font, size, text, converted
    [{}, 'knu', 24, '', false],
    [{ font: 'zawgyi', textSize: 18, text: 'ju\r\nau' }, 'zawgyi', 18, 'ju\nau', true],
    [{ font: 'gone', textSize: 99 }, 'knu', 40, '', false],
    [{ textSize: 2, text: '' }, 'knu', 16, '', false],
    [{ font: 7, textSize: 20.5, text: null }, 'knu', 24, '', false],
  ];
  for (const [kept, font, size, text, converted] of cases) {
    const { page, calls } = await makePage({ kept });
    const label = JSON.stringify(kept);
    assert.deepEqual([page.state.selectedFontId, page.state.textSize, page.state.legacyText], [font, size, text], label);
    assert.equal((calls.convertText || []).length, converted ? 1 : 0, label);
    if (converted) assert.deepEqual(calls.convertText[0].args, [text, font, false]);
    // Coming back is not a new choice: nothing is written at start.
    assert.equal(calls.remember, undefined, label);
  }
});

test('a recall that fails leaves the page as it starts', async () => {
  const { native } = fakeNative(FONTS);
  native.recall = () => Promise.reject('The command vesko|recall is not allowed.');
  const page = new Page({ native });
  await page.loadFonts();
  assert.deepEqual([page.state.selectedFontId, page.state.textSize, page.state.errorMessage], ['knu', 24, '']);
});

// A clock of its own for setTimeout and clearTimeout, moved on by tick(ms);
// restore() gives the real ones back. (The test runner's own mock timers
// take different arguments from one Node.js release to the next.)
function fakeClock() {
  const real = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout };
  let now = 0;
  let next = 1;
  let timers = [];
  globalThis.setTimeout = (run, ms = 0) => {
    timers.push({ id: next, at: now + ms, run });
    return next++;
  };
  globalThis.clearTimeout = (id) => {
    timers = timers.filter((timer) => timer.id !== id);
  };
  return {
    tick(ms) {
      now += ms;
      const due = timers.filter((timer) => timer.at <= now).sort((a, b) => a.at - b.at);
      timers = timers.filter((timer) => timer.at > now);
      for (const timer of due) timer.run();
    },
    restore() {
      Object.assign(globalThis, real);
    },
  };
}

test('a picked font and a text size are remembered at once, the text a moment after the last edit', async () => {
  const { page, calls } = await makePage();
  page.chooseFont('sbo');
  page.setTextSize('31.7');
  assert.deepEqual(calls.remember, [[{ font: 'sbo' }], [{ textSize: 31 }]]);

  const clock = fakeClock();
  try {
    page.editLegacyText('j');
    page.editLegacyText('ju');
    clock.tick(KEEP_TEXT_DELAY - 1);
    assert.equal(calls.keepText, undefined);
    page.editLegacyText('ju\r\nau');
    clock.tick(KEEP_TEXT_DELAY - 1);
    assert.equal(calls.keepText, undefined);
    clock.tick(1);
    assert.deepEqual(calls.keepText, [['ju\nau']]);
    page.clearText();
    clock.tick(KEEP_TEXT_DELAY);
    assert.deepEqual(calls.keepText, [['ju\nau'], ['']]);
  } finally {
    clock.restore();
  }
});

test('the open dialog: one chosen file is taken with its id, read and saved beside itself', async () => {
  const chosen = [{ id: 4, name: 'report.docx', size: 2048 }];
  const { page, calls, saves } = await makePage({
    chooseAnswer: chosen,
    saveAnswer: () => '/home/me/ရိပ်/report-unicode.docx',
  });
  page.switchMode('file');
  await Promise.all([page.chooseFile(), page.chooseFile()]);
  assert.equal(calls.chooseFiles.length, 1, 'one dialog at a time');
  assert.deepEqual(calls.validateFile.map((c) => c.args), [['report.docx', 2048]]);
  calls.validateFile[0].resolve(null);
  await settle();
  assert.equal(page.state.chosenFile.id, 4);
  // The scan reads the bytes by id; the chosen file keeps its id after it.
  assert.deepEqual(calls.readDroppedFile.map((c) => c.args), [[4]]);
  calls.readDroppedFile[0].resolve(new ArrayBuffer(2));
  await settle();
  calls.scanDocument[0].resolve([]);
  await settle();
  assert.equal(page.state.chosenFile.id, 4);

  const converting = page.convertFile();
  await settle();
  calls.convertDocument[0].resolve({ bytes: new ArrayBuffer(1), contentType: 'x', outputName: 'report-unicode.docx', hint: null });
  await converting;
  assert.deepEqual(saves, [{ name: 'report-unicode.docx', sourceId: 4 }]);
  assert.equal(page.state.statusMessage, 'Converted and saved report-unicode.docx in ရိပ်.');
  assert.equal(savedFileShown(page.state), '/home/me/ရိပ်/report-unicode.docx');
  await page.showSavedFile();
  assert.deepEqual(calls.showInFolder, [['/home/me/ရိပ်/report-unicode.docx']]);

  // Another message hides the way to the folder.
  page.chooseFont('sbo');
  assert.equal(savedFileShown(page.state), null);
});

test('a cancelled open dialog changes nothing; a file the native side never saw is saved with a null id', async () => {
  const { page, calls, saves } = await makePage({ chooseAnswer: [] });
  page.switchMode('file');
  await page.chooseFile();
  await page.chooseFile();
  assert.equal(calls.chooseFiles.length, 2, 'a closed dialog opens again');
  assert.deepEqual([page.state.chosenFile, calls.validateFile], [null, undefined]);

  page.selectFile({ name: 'notes.txt', size: 2, read: async () => new ArrayBuffer(2) });
  calls.validateFile[0].resolve(null);
  await settle();
  const converting = page.convertFile();
  await settle();
  calls.convertDocument[0].resolve({ bytes: new ArrayBuffer(1), contentType: 'x', outputName: 'notes-unicode.txt', hint: null });
  await converting;
  assert.deepEqual(saves, [{ name: 'notes-unicode.txt', sourceId: null }]);
  // A download (no path) keeps the plain message and offers no folder.
  assert.equal(page.state.statusMessage, 'Converted and saved notes-unicode.txt');
  assert.equal(savedFileShown(page.state), null);
});

test('a saved text names its file and folder; a failed show in folder says why', async () => {
  const { page, calls, saves } = await makePage({ saveAnswer: () => '/srv/texts/vesko-unicode.txt' });
  page.outputText = 'x';
  await page.saveText();
  assert.deepEqual(saves, [{ name: 'vesko-unicode.txt', sourceId: undefined }]);
  assert.equal(page.state.statusMessage, 'Unicode text saved as vesko-unicode.txt in texts.');
  page.native.showInFolder = () => Promise.reject('Writing to /x is forbidden: it was not chosen in the save dialog.');
  await page.showSavedFile();
  assert.equal(page.state.errorMessage, 'Writing to /x is forbidden: it was not chosen in the save dialog.');
  assert.equal(savedFileShown(page.state), null);
  assert.equal(calls.showInFolder, undefined);
});

test('a save message takes the name and the folder as they are', () => {
  const template = 'Saved {name} in {folder}.';
  const cases = [
    ['/home/me/reports/report-unicode.docx', 'Saved report-unicode.docx in reports.'],
    ['/report.docx', 'Saved report.docx in /.'],
    ['/home/$&/a$1.txt', 'Saved a$1.txt in $&.'],
    ['/home/me/ကညီ/{folder}.txt', 'Saved {folder}.txt in ကညီ.'],
  ];
  for (const [path, expected] of cases) assert.equal(savedMessage(template, path), expected, path);
});
