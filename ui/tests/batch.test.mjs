// Several files at once: the list's entries and total, and the page converting
// them two at a time into one chosen folder; and one file the native side
// knows, converted where it lies.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { MESSAGES, Page } from '../js/page.js';
import { BATCH_KEPT, BATCH_SKIPPED_TYPE, batchEntries, batchSummary, entryLabel, entryStatus } from '../js/state.js';
import { renderPage } from '../js/view.js';
import { byClass, deferred, fakeNative, findAll, FONTS, hasClass, isDisabled, settle, textOf } from './helpers.mjs';

// A page over a native side with the app's own commands: chooseFolder and
// chooseFiles answer what they are given; convertFile and cancel wait for the
// test (calls.convertFile) or record (calls.cancel).
async function makePage({ folder = '/home/me/out', chosen = [], savePath = '/home/me/copy.docx' } = {}) {
  const { native, calls } = fakeNative(FONTS);
  const record = (name, answer) => (...args) => {
    (calls[name] ||= []).push(args);
    return Promise.resolve(answer);
  };
  const waiting = (name) => (...args) => {
    const d = deferred();
    (calls[name] ||= []).push({ args, resolve: d.resolve, reject: d.reject });
    return d.promise;
  };
  Object.assign(native, {
    chooseFolder: record('chooseFolder', folder),
    chooseFiles: record('chooseFiles', chosen),
    convertFile: waiting('convertFile'),
    cancel: record('cancel', null),
  });
  const page = new Page({
    native,
    saveOutput: async () => assert.fail('the bytes never come to the page'),
    chooseSavePath: record('chooseSavePath', savePath),
    nativeFiles: true,
    nativeDrops: true,
  });
  await page.loadFonts();
  page.switchMode('file');
  return { page, calls };
}

const DROPPED = [
  { id: 1, name: 'a.docx', size: 2048, folder: '' },
  { id: 2, name: 'broken.docx', size: 10, folder: 'sub' },
  { id: 3, name: 'photo.png', size: 5, folder: 'sub' },
  { id: 4, name: 'c.TXT', size: 3, folder: 'sub/deeper' },
];

const states = (page) => page.state.batch.entries.map((e) => [e.id, e.status, e.message]);

test('the list: what the converter does not take is skipped at once, the rest wait', () => {
  const entries = batchEntries(DROPPED);
  assert.deepEqual(
    entries.map((e) => [entryLabel(e), e.status, entryStatus(e)]),
    [
      ['a.docx', 'waiting', 'Waiting'],
      ['sub/broken.docx', 'waiting', 'Waiting'],
      ['sub/photo.png', 'skipped', `Skipped: ${BATCH_SKIPPED_TYPE}`],
      ['sub/deeper/c.TXT', 'waiting', 'Waiting'],
    ],
  );
  const cases = [
    // statuses, total line
    [['waiting'], '1 file · 1 waiting'],
    [['done', 'done', 'failed'], '3 files · 2 converted · 1 failed'],
    [['done', 'skipped', 'waiting', 'converting'], '4 files · 1 converted · 1 skipped · 1 waiting'],
    [[], '0 files'],
  ];
  for (const [statuses, line] of cases) {
    assert.equal(batchSummary(statuses.map((status) => ({ status }))), line, statuses.join());
  }
  assert.equal(entryStatus({ status: 'converting', percent: 42 }), 'Converting… 42%');
  assert.equal(entryStatus({ status: 'failed', message: 'This file is empty.' }), 'Failed: This file is empty.');
});

test('convert all asks once for the folder and converts two files at a time; a failure never stops the rest', async () => {
  const { page, calls } = await makePage();
  page.filesDropped({ files: DROPPED });
  assert.equal(page.state.chosenFile, null);
  const running = page.convertAll();
  await settle();
  assert.equal(calls.chooseFolder.length, 1);
  assert.equal(calls.convertFile.length, 2, 'two at a time');
  assert.deepEqual(
    calls.convertFile.map((call) => call.args),
    [
      [{ id: 1, font: 'knu', job: 1, fixOrder: false, folder: '/home/me/out' }],
      [{ id: 2, font: 'knu', job: 2, fixOrder: false, folder: '/home/me/out' }],
    ],
  );
  assert.equal(page.state.busy, true);

  // Progress goes to the file of its job.
  page.progressReported({ job: 2, percent: 17 });
  page.progressReported({ job: 1, percent: 42 });
  page.progressReported({ job: 9, percent: 99 });
  assert.deepEqual(page.state.batch.entries.map(entryStatus).slice(0, 2), ['Converting… 42%', 'Converting… 17%']);
  assert.equal(page.state.progress, 0, 'the progress of a file on its own is untouched');
  // The first to finish takes the next waiting file; the skipped one is never sent.
  calls.convertFile[1].reject('This file is damaged or is not an Office document.');
  await settle();
  assert.equal(calls.convertFile.length, 3);
  assert.deepEqual(calls.convertFile[2].args[0].id, 4);
  calls.convertFile[0].resolve({ path: '/home/me/out/a-unicode.docx', name: 'a-unicode.docx', skipped: false, hint: null });
  await settle();
  assert.equal(calls.convertFile.length, 3, 'nothing else waits');
  assert.equal(page.state.busy, true, 'the last file still converts');
  calls.convertFile[2].resolve({ path: '/home/me/out/sub/deeper/c-unicode.TXT', name: 'c-unicode.TXT', skipped: true });
  await running;

  assert.deepEqual(states(page), [
    [1, 'done', ''],
    [2, 'failed', 'This file is damaged or is not an Office document.'],
    [3, 'skipped', BATCH_SKIPPED_TYPE],
    [4, 'skipped', BATCH_KEPT],
  ]);
  assert.equal(page.state.busy, false);
  assert.equal(calls.convertFile.length, 3);
  const total = byClass(renderPage(page), 'batch-total');
  assert.equal(textOf(total), '4 files · 1 converted · 1 failed · 2 skipped');
  // Nothing waits: Convert all has nothing left to do.
  const convertAll = findAll(renderPage(page), (n) => n.tag === 'button' && textOf(n) === 'Convert all…')[0];
  assert.equal(isDisabled(convertAll), true);
});

test('cancel stops the files being converted, which wait again with the rest; a closed folder dialog converts nothing', async () => {
  const { page, calls } = await makePage();
  page.filesDropped({ files: DROPPED });
  const running = page.convertAll();
  await settle();
  calls.convertFile[0].resolve({ path: '/o/a-unicode.docx', name: 'a-unicode.docx' });
  await settle();
  assert.deepEqual(calls.convertFile[2].args[0].id, 4);
  page.cancelBatch();
  page.cancelBatch();
  assert.deepEqual(calls.cancel, [[2], [3]], 'each running job, once');
  const view = renderPage(page);
  const cancel = findAll(view, (n) => n.tag === 'button' && textOf(n) === 'Cancel')[0];
  assert.equal(isDisabled(cancel), true, 'pressed once');
  calls.convertFile[2].reject('The conversion was cancelled.');
  await settle();
  assert.equal(page.state.busy, true, 'until both have stopped');
  calls.convertFile[1].reject('The conversion was cancelled.');
  await running;
  assert.deepEqual(
    states(page).map(([id, status]) => [id, status]),
    [
      [1, 'done'],
      [2, 'waiting'],
      [3, 'skipped'],
      [4, 'waiting'],
    ],
  );
  assert.equal(calls.convertFile.length, 3);
  assert.equal(page.state.busy, false);

  // The next Convert all, here by the Save command (Ctrl+S), goes on with
  // the waiting files; a closed dialog converts nothing.
  let asked = 0;
  page.native.chooseFolder = async () => {
    asked++;
    return null;
  };
  page.runMenuAction('save');
  await settle();
  assert.equal(asked, 1);
  assert.equal(calls.convertFile.length, 3);
  assert.equal(page.state.busy, false);
});

test('several chosen files make the list, files join it until it is cleared, and never while it converts', async () => {
  const chosen = [
    { id: 7, name: 'one.txt', size: 3 },
    { id: 8, name: 'two.xlsx', size: 4 },
  ];
  const { page, calls } = await makePage({ chosen });
  await page.chooseFile();
  assert.deepEqual(states(page), [
    [7, 'waiting', ''],
    [8, 'waiting', ''],
  ]);
  assert.equal(calls.validateFile, undefined, 'each file is validated natively, when converted');
  page.fileDropped({ id: 9, name: 'three.pptx', size: 5 });
  assert.equal(page.state.batch.entries.length, 3);
  // Files dropped on the text converter are not taken.
  page.switchMode('text');
  page.filesDropped({ files: DROPPED });
  page.switchMode('file');
  assert.equal(page.state.batch.entries.length, 3);

  const running = page.convertAll();
  await settle();
  page.filesDropped({ files: DROPPED });
  page.clearBatch();
  assert.equal(page.state.batch.entries.length, 3, 'the list stays while it converts');
  for (let i = 0; i < 3; i++) {
    calls.convertFile[i].resolve({ path: `/o/${i}`, name: `${i}` });
    await settle();
  }
  await running;
  page.clearBatch();
  assert.equal(page.state.batch, null);
  // With the list gone, one chosen file is converted on its own again.
  page.native.chooseFiles = async () => [{ id: 10, name: 'alone.txt', size: 3 }];
  await page.chooseFile();
  assert.equal(page.state.batch, null);
  assert.deepEqual(calls.validateFile.at(-1).args, ['alone.txt', 3]);
});

test('one file the native side knows is converted where it lies into the path the save dialog gave', async () => {
  const cases = [
    // save dialog answer, conversion outcome, message, convertFile called
    ['/home/me/ရိပ်/report-unicode.docx', 'ok', 'Converted and saved report-unicode.docx in ရိပ်.', true],
    [null, 'ok', MESSAGES.saveCancelledFirst, false],
    ['/home/me/report-unicode.docx', 'This file is empty.', 'Conversion failed. This file is empty.', true],
  ];
  for (const [savePath, outcome, message, converts] of cases) {
    const { page, calls } = await makePage({ savePath });
    page.fileDropped({ id: 3, name: 'report.docx', size: 2048 });
    calls.validateFile[0].resolve(null);
    await settle();
    page.setKeepOtherFonts(true);
    const converting = page.convertFile();
    await settle();
    assert.deepEqual(calls.chooseSavePath, [['report.docx', 3]], String(savePath));
    assert.equal(calls.readDroppedFile && calls.readDroppedFile.length > 1, false, 'no bytes read to convert');
    if (converts) {
      assert.deepEqual(calls.convertFile[0].args, [
        { id: 3, font: 'knu', job: 1, fixOrder: false, keepOtherFonts: true, path: savePath },
      ]);
      page.progressReported({ job: 1, percent: 63 });
      assert.equal(page.state.progress, 63);
      if (outcome === 'ok') {
        calls.convertFile[0].resolve({ path: savePath, name: 'report-unicode.docx', hint: { kind: 'order', message: 'm', fontId: null } });
      } else {
        calls.convertFile[0].reject(outcome);
      }
    } else {
      assert.equal(calls.convertFile, undefined);
    }
    await converting;
    const shown = page.state.errorMessage || page.state.statusMessage;
    assert.equal(shown, message, String(savePath));
    assert.equal(page.state.busy, false);
    assert.equal(page.state.fileHint && page.state.fileHint.kind, outcome === 'ok' && converts ? 'order' : null);
  }
});

test('cancel stops one file converting where it lies, and says nothing was written', async () => {
  const { page, calls } = await makePage();
  page.fileDropped({ id: 3, name: 'notes.txt', size: 20 });
  calls.validateFile[0].resolve(null);
  await settle();
  const removeOrCancel = () => findAll(renderPage(page), (n) => n.tag === 'button' && n.attrs.class === 'text-button')
    .map((b) => [textOf(b), isDisabled(b)])
    .filter(([name]) => name === 'Cancel' || name === 'Remove file');
  assert.deepEqual(removeOrCancel(), [['Remove file', false]]);
  const converting = page.convertFile();
  await settle();
  assert.deepEqual(removeOrCancel(), [['Cancel', false]]);
  page.cancelConversion();
  page.cancelConversion();
  assert.deepEqual(calls.cancel, [[1]]);
  assert.deepEqual(removeOrCancel(), [['Cancel', true]]);
  calls.convertFile[0].reject('The conversion was cancelled.');
  await converting;
  assert.equal(page.state.statusMessage, MESSAGES.conversionCancelled);
  assert.equal(page.state.errorMessage, '');
  assert.deepEqual(removeOrCancel(), [['Remove file', false]]);
});

test('a file the native side knows is scanned by its id; its bytes are never read', async () => {
  const { page, calls } = await makePage();
  page.native.scanFile = (...args) => {
    (calls.scanFile ||= []).push(args);
    return Promise.resolve([{ name: 'Sbo', id: 'sbo', characters: 10 }]);
  };
  page.fileDropped({ id: 5, name: 'mixed.docx', size: 4096 });
  calls.validateFile[0].resolve(null);
  await settle();
  assert.deepEqual(calls.scanFile, [[5]]);
  assert.equal(calls.readDroppedFile, undefined);
  assert.equal(calls.scanDocument, undefined);
  assert.equal(page.state.selectedFontId, 'sbo');
  assert.equal(page.state.keepOtherFonts, true);
  assert.equal(page.state.chosenFile.id, 5);
});

test('the list shows each file with its size and state, and a failure as an alert', async () => {
  const { page, calls } = await makePage();
  page.filesDropped({ files: DROPPED.slice(0, 2) });
  const running = page.convertAll();
  await settle();
  calls.convertFile[0].resolve({ path: '/o/a', name: 'a' });
  await settle();
  calls.convertFile[1].reject('This file is empty.');
  await running;
  const rows = findAll(renderPage(page), hasClass('batch-entry')).map((row) => [
    textOf(byClass(row, 'batch-name')),
    textOf(byClass(row, 'batch-size')),
    textOf(byClass(row, 'batch-status')),
    byClass(row, 'batch-status').attrs.role || null,
  ]);
  assert.deepEqual(rows, [
    ['a.docx', '2.0 KB', 'Converted', null],
    ['sub/broken.docx', '0.0 KB', 'Failed: This file is empty.', 'alert'],
  ]);
});

test('each document of the list is scanned by its id, one after another, and its row names its legacy font', async () => {
  const { page, calls } = await makePage();
  const answers = {
    1: [
      { name: 'Times New Roman', id: null, characters: 90 },
      { name: 'Sbo', id: 'sbo', characters: 40 },
    ],
    2: 'This file is damaged or is not an Office document.',
  };
  let running = 0;
  page.native.scanFile = async (id) => {
    (calls.scanFile ||= []).push(id);
    assert.equal(running++, 0, 'one scan at a time');
    await settle();
    running--;
    if (typeof answers[id] === 'string') throw answers[id];
    return answers[id];
  };
  page.filesDropped({ files: DROPPED });
  await settle();
  await settle();
  // The picture is skipped and the text file has no fonts to read.
  assert.deepEqual(calls.scanFile, [1, 2]);
  const rows = findAll(renderPage(page), hasClass('batch-entry')).map((row) => [
    textOf(byClass(row, 'batch-name')),
    textOf(byClass(row, 'batch-font')),
  ]);
  assert.deepEqual(rows, [
    ['a.docx', 'Sbo'],
    ['sub/broken.docx', ''],
    ['sub/photo.png', ''],
    ['sub/deeper/c.TXT', ''],
  ]);
  // The list's font is shown, not chosen: the conversion uses the font picked.
  assert.equal(page.state.selectedFontId, 'knu');
});
