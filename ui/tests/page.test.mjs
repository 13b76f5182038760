import assert from 'node:assert/strict';
import { test } from 'node:test';

import { MESSAGES, Page, TEXT_CONTENT_TYPE, TEXT_FILE_NAME } from '../js/page.js';
import { deferred, fakeNative, FONTS, settle, VERSION } from './helpers.mjs';

// A page over a native side that waits for the test, a save that records its
// calls and answers as told, and a clipboard that accepts or refuses.
async function makePage({ saveAnswer = () => true, clipboard = { writeText: async () => {} } } = {}) {
  const { native, calls } = fakeNative(FONTS);
  const saves = [];
  const page = new Page({
    native,
    saveOutput: async (bytes, contentType, name) => {
      saves.push({ bytes, contentType, name });
      return saveAnswer(saves.length);
    },
    clipboard,
  });
  let draws = 0;
  page.onChange = () => draws++;
  await page.loadFonts();
  return { page, calls, saves, draws: () => draws };
}

const file = (name, size, bytes = new ArrayBuffer(size)) => ({ name, size, read: async () => bytes });
// A text conversion's answer: the text and the hint about it.
const converted = (text, hint = null) => ({ text, hint });

async function chooseAcceptedFile(page, calls, name = 'report.docx', size = 2048) {
  page.switchMode('file');
  page.selectFile(file(name, size));
  calls.validateFile.at(-1).resolve(null);
  await settle();
}

test('the font registry and the version come from the native side; without it the page shows why', async () => {
  const { page } = await makePage();
  assert.equal(page.fonts.length, 14);
  assert.equal(page.selectedFont().name, 'KNU');
  assert.equal(page.version, VERSION);

  const offline = new Page({
    native: { registry: () => Promise.reject('Conversion is not available outside the Vesko Converter app.') },
  });
  await offline.loadFonts();
  assert.deepEqual(offline.fonts, []);
  assert.equal(offline.version, '');
  assert.equal(offline.selectedFont(), undefined);
  assert.equal(offline.state.errorMessage, 'Conversion is not available outside the Vesko Converter app.');
});

test('each edit sends the whole text with the font, and only the latest answer is shown', async () => {
  const { page, calls } = await makePage();
  page.editLegacyText('j');
  page.editLegacyText('ju\r\n');
  page.chooseFont('zawgyi');
  assert.deepEqual(
    calls.convertText.map((c) => c.args),
    [['j', 'knu', false], ['ju\n', 'knu', false], ['ju\n', 'zawgyi', false]],
  );
  assert.equal(page.state.legacyText, 'ju\n');

  calls.convertText[2].resolve(converted('latest'));
  calls.convertText[0].resolve(converted('stale'));
  calls.convertText[1].reject('stale failure');
  await settle();
  assert.equal(page.outputText, 'latest');
  assert.equal(page.state.errorMessage, '');

  // Emptying the box empties the output at once and drops answers still out.
  page.editLegacyText('x');
  page.clearText();
  calls.convertText[3].resolve(converted('too late'));
  await settle();
  assert.equal(page.outputText, '');
  assert.equal(calls.convertText.length, 4);
});

test('a text conversion that fails empties the output and says so', async () => {
  const { page, calls } = await makePage();
  page.editLegacyText('abc');
  calls.convertText[0].reject('The text is too complex to convert.');
  await settle();
  assert.equal(page.outputText, '');
  assert.equal(page.state.errorMessage, 'Conversion failed. The text is too complex to convert.');
});

test('editing and clearing clear the status message but keep an error', async () => {
  const { page } = await makePage();
  for (const operation of [(p) => p.editLegacyText('a'), (p) => p.clearText()]) {
    page.state.statusMessage = 'Unicode text copied.';
    page.state.errorMessage = MESSAGES.copyFailed;
    operation(page);
    assert.equal(page.state.statusMessage, '');
    assert.equal(page.state.errorMessage, MESSAGES.copyFailed);
  }
});

test('choosing a font clears the messages and the progress and keeps text, file, mode and filter', async () => {
  const { page, calls } = await makePage();
  page.editLegacyText('abc');
  await chooseAcceptedFile(page, calls);
  page.setFilter('ZAW');
  page.state.progress = 100;
  page.state.statusMessage = 'Converted and saved report-unicode.docx';
  page.state.errorMessage = 'x';

  page.chooseFont('zawgyi');
  assert.equal(page.state.selectedFontId, 'zawgyi');
  assert.equal(page.state.progress, 0);
  assert.equal(page.state.statusMessage, '');
  assert.equal(page.state.errorMessage, '');
  assert.equal(page.state.legacyText, 'abc');
  assert.equal(page.state.chosenFile.name, 'report.docx');
  assert.equal(page.state.mode, 'file');
  assert.equal(page.state.filterText, 'ZAW');
});

test('switching mode clears the messages, also on the tab already shown, and keeps the rest', async () => {
  const { page, calls } = await makePage();
  await chooseAcceptedFile(page, calls);
  page.state.progress = 100;
  for (const mode of ['file', 'text', 'text']) {
    page.state.statusMessage = 'Unicode text copied.';
    page.state.errorMessage = 'x';
    page.switchMode(mode);
    assert.equal(page.state.mode, mode);
    assert.equal(page.state.statusMessage, '');
    assert.equal(page.state.errorMessage, '');
    assert.equal(page.state.progress, 100);
    assert.equal(page.state.chosenFile.name, 'report.docx');
  }
});

test('the sidebar toggles, the filter takes the box as typed and the slider sets a whole size', async () => {
  const { page } = await makePage();
  page.toggleSidebar();
  assert.equal(page.state.sidebarOpen, false);
  page.toggleSidebar();
  assert.equal(page.state.sidebarOpen, true);
  page.setFilter(' Karen ');
  assert.equal(page.state.filterText, ' Karen ');
  page.setTextSize('40');
  assert.equal(page.state.textSize, 40);
});

test('save text sends the output as UTF-8 under vesko-unicode.txt and reports each outcome', async () => {
  const outcomes = [
    ['saved', () => true, 'Unicode text saved.', ''],
    ['cancelled', () => false, '', ''],
    ['failed', () => Promise.reject('dialog failed'), '', 'Could not save the text. Please try again.'],
  ];
  for (const [label, saveAnswer, status, error] of outcomes) {
    const { page, calls, saves } = await makePage({ saveAnswer });
    page.editLegacyText('x');
    calls.convertText[0].resolve(converted('ကြ\n😀'));
    await settle();
    page.state.statusMessage = 'Unicode text copied.';
    page.state.errorMessage = 'Copy unavailable.';
    await page.saveText();
    assert.equal(saves.length, 1);
    assert.equal(saves[0].name, TEXT_FILE_NAME);
    assert.equal(saves[0].contentType, TEXT_CONTENT_TYPE);
    assert.deepEqual([...saves[0].bytes], [0xe1, 0x80, 0x80, 0xe1, 0x80, 0xbc, 0x0a, 0xf0, 0x9f, 0x98, 0x80]);
    assert.equal(page.state.statusMessage, status, label);
    assert.equal(page.state.errorMessage, error, label);
  }
});

test('copy puts the output on the clipboard; a refusal or no clipboard is an error', async () => {
  const written = [];
  const { page, calls } = await makePage({ clipboard: { writeText: async (t) => written.push(t) } });
  page.editLegacyText('x');
  calls.convertText[0].resolve(converted('ကြ'));
  await settle();
  page.state.errorMessage = MESSAGES.copyFailed;
  await page.copyOutput();
  assert.deepEqual(written, ['ကြ']);
  assert.equal(page.state.statusMessage, 'Unicode text copied.');
  assert.equal(page.state.errorMessage, '');

  for (const clipboard of [null, { writeText: () => Promise.reject(new Error('NotAllowedError')) }]) {
    const refused = await makePage({ clipboard });
    refused.page.state.statusMessage = 'Unicode text saved.';
    await refused.page.copyOutput();
    assert.equal(refused.page.state.errorMessage, 'Copy unavailable. Select the output text to copy, or save it as a file.');
    assert.equal(refused.page.state.statusMessage, 'Unicode text saved.');
  }
});

test('select file drops the earlier file, then takes the new one only if the native side accepts it', async () => {
  const { page, calls } = await makePage();
  await chooseAcceptedFile(page, calls, 'old.docx');
  page.state.progress = 100;
  page.state.statusMessage = 'Converted and saved old-unicode.docx';

  page.selectFile(file('notes.doc', 0));
  assert.equal(page.state.chosenFile, null);
  assert.equal(page.state.progress, 0);
  assert.equal(page.state.statusMessage, '');
  assert.deepEqual(calls.validateFile.at(-1).args, ['notes.doc', 0]);
  calls.validateFile.at(-1).reject('Choose a Word (.docx), Excel (.xlsx), PowerPoint (.pptx), or TXT (.txt) file.');
  await settle();
  assert.equal(page.state.chosenFile, null);
  assert.equal(page.state.errorMessage, 'Choose a Word (.docx), Excel (.xlsx), PowerPoint (.pptx), or TXT (.txt) file.');

  // A drop without a file clears everything and chooses nothing.
  await page.selectFile(null);
  assert.equal(page.state.errorMessage, '');
  assert.equal(calls.validateFile.length, 2);
});

test('only the latest choice of a file counts; remove file cancels a choice still being checked', async () => {
  const { page, calls } = await makePage();
  page.switchMode('file');
  page.selectFile(file('first.txt', 10));
  page.selectFile(file('second.txt', 10));
  calls.validateFile[1].resolve(null);
  calls.validateFile[0].resolve(null);
  await settle();
  assert.equal(page.state.chosenFile.name, 'second.txt');

  page.selectFile(file('third.txt', 10));
  page.removeFile();
  calls.validateFile[2].resolve(null);
  await settle();
  assert.equal(page.state.chosenFile, null);
});

test('remove file clears the file, the progress and both messages', async () => {
  const { page, calls } = await makePage();
  await chooseAcceptedFile(page, calls);
  Object.assign(page.state, { progress: 100, statusMessage: 's', errorMessage: 'e' });
  page.removeFile();
  assert.deepEqual(
    [page.state.chosenFile, page.state.progress, page.state.statusMessage, page.state.errorMessage],
    [null, 0, '', ''],
  );
});

test('convert file sends the bytes with name, font and job, shows progress and saves under the suggested name', async () => {
  const { page, calls, saves } = await makePage();
  page.chooseFont('zawgyi');
  await chooseAcceptedFile(page, calls, 'REPORT.DOCX', 4);
  const running = page.convertFile();
  assert.equal(page.state.busy, true);
  await settle();
  const [bytes, name, fontId, job] = calls.convertDocument[0].args;
  assert.equal(bytes.byteLength, 4);
  assert.deepEqual([name, fontId], ['REPORT.DOCX', 'zawgyi']);

  const shown = [];
  for (const percent of [10, 42, 63, 85]) {
    page.progressReported({ job, percent });
    shown.push(page.state.progress);
  }
  page.progressReported({ job: job + 1, percent: 99 }); // another job's report
  assert.deepEqual(shown, [10, 42, 63, 85]);
  assert.equal(page.state.progress, 85);

  const output = new ArrayBuffer(8);
  calls.convertDocument[0].resolve({ bytes: output, contentType: 'application/x-test', outputName: 'REPORT-unicode.DOCX' });
  await running;
  assert.deepEqual(saves, [{ bytes: output, contentType: 'application/x-test', name: 'REPORT-unicode.DOCX' }]);
  assert.equal(page.state.statusMessage, 'Converted and saved REPORT-unicode.DOCX');
  assert.equal(page.state.errorMessage, '');
  assert.equal(page.state.progress, 100);
  assert.equal(page.state.busy, false);
  assert.equal(page.state.chosenFile.name, 'REPORT.DOCX');

  // A report arriving after the end changes nothing.
  page.progressReported({ job, percent: 85 });
  assert.equal(page.state.progress, 100);
});

test('busy lasts while the save dialog is open, with the progress at 100', async () => {
  const dialog = deferred();
  const { page, calls } = await makePage({ saveAnswer: () => dialog.promise });
  await chooseAcceptedFile(page, calls);
  const running = page.convertFile();
  await settle();
  calls.convertDocument[0].resolve({ bytes: new ArrayBuffer(1), contentType: 't', outputName: 'report-unicode.docx' });
  await settle();
  assert.equal(page.state.busy, true);
  assert.equal(page.state.progress, 100);
  dialog.resolve(false);
  await running;
  assert.equal(page.state.busy, false);
  assert.equal(page.state.statusMessage, 'Conversion finished. Save cancelled; you can try again.');
  assert.equal(page.state.progress, 100);
});

test('a failed conversion, read or save shows "Conversion failed." with the right reason and hides the bar', async () => {
  const converted = { bytes: new ArrayBuffer(1), contentType: 't', outputName: 'report-unicode.docx' };
  const cases = [
    ['conversion with a message', { convert: (c) => c.reject('The file is not a valid Office document.') },
      'Conversion failed. The file is not a valid Office document.'],
    ['conversion without a message', { convert: (c) => c.reject('') },
      'Conversion failed. Please check your file and try again.'],
    ['unreadable file', { read: () => Promise.reject(new Error('The file could not be read.')) },
      'Conversion failed. The file could not be read.'],
    ['save dialog or write', { convert: (c) => c.resolve(converted), save: () => Promise.reject('write failed: EACCES') },
      'Conversion failed. Please check your file and try again.'],
  ];
  for (const [label, how, message] of cases) {
    const { page, calls } = await makePage({ saveAnswer: how.save });
    page.switchMode('file');
    page.selectFile({ name: 'report.docx', size: 1, read: how.read || (async () => new ArrayBuffer(1)) });
    calls.validateFile[0].resolve(null);
    await settle();
    const running = page.convertFile();
    await settle();
    if (how.convert) {
      page.progressReported({ job: calls.convertDocument[0].args[3], percent: 42 });
      how.convert(calls.convertDocument[0]);
    }
    await running;
    assert.equal(page.state.errorMessage, message, label);
    assert.equal(page.state.statusMessage, '', label);
    assert.equal(page.state.progress, 0, label);
    assert.equal(page.state.busy, false, label);
    assert.equal(page.state.chosenFile.name, 'report.docx', label);
  }
});

test('while busy, choosing a font, choosing or dropping a file and converting again do nothing', async () => {
  const { page, calls } = await makePage();
  await chooseAcceptedFile(page, calls);
  page.convertFile();
  await settle();
  page.chooseFont('zawgyi');
  page.selectFile(file('other.txt', 3));
  page.fileDropped({ id: 1, name: 'dropped.txt', size: 3 });
  page.convertFile();
  await settle();
  assert.equal(page.state.selectedFontId, 'knu');
  assert.equal(page.state.chosenFile.name, 'report.docx');
  assert.equal(calls.validateFile.length, 1);
  assert.equal(calls.convertDocument.length, 1);
});

test('a file dropped on the window is chosen in the file converter and read from the native side', async () => {
  const { page, calls } = await makePage();
  page.fileDropped({ id: 3, name: 'dropped.txt', size: 12 });
  assert.equal(calls.validateFile, undefined); // the text converter takes no files

  page.switchMode('file');
  page.fileDropped({ id: 3, name: 'dropped.txt', size: 12 });
  assert.deepEqual(calls.validateFile[0].args, ['dropped.txt', 12]);
  calls.validateFile[0].resolve(null);
  await settle();
  page.convertFile();
  await settle();
  assert.deepEqual(calls.readDroppedFile[0].args, [3]);
  const bytes = new ArrayBuffer(12);
  calls.readDroppedFile[0].resolve(bytes);
  await settle();
  assert.equal(calls.convertDocument[0].args[0], bytes);
});

test('a drop on the zone: its file in a plain page, none in the app, whose native side announces files', async () => {
  const cases = [
    // native drops, dropped file, validated name or null, clears a chosen file
    [false, file('page.txt', 5), 'page.txt', true],
    [false, null, null, true],
    [true, file('page.txt', 5), null, false],
    [true, null, null, true],
  ];
  for (const [nativeDrops, dropped, validated, clears] of cases) {
    const { native, calls } = fakeNative(FONTS);
    const page = new Page({ native, nativeDrops });
    page.switchMode('file');
    page.selectFile(file('earlier.txt', 5));
    calls.validateFile[0].resolve(null);
    await settle();
    page.dropOnZone(dropped);
    const label = `${nativeDrops} ${dropped && dropped.name}`;
    assert.equal(calls.validateFile[1] ? calls.validateFile[1].args[0] : null, validated, label);
    assert.equal(page.state.chosenFile === null, clears, label);
  }
});

test('every operation asks for a new drawing', async () => {
  const { page, calls, draws } = await makePage();
  const operations = [
    (p) => p.chooseFont('sbo'),
    (p) => p.switchMode('file'),
    (p) => p.toggleSidebar(),
    (p) => p.setFilter('k'),
    (p) => p.setTextSize(30),
    (p) => p.editLegacyText('a'),
    (p) => p.clearText(),
    (p) => p.removeFile(),
  ];
  for (const operation of operations) {
    const before = draws();
    operation(page);
    assert.ok(draws() > before, operation.toString());
  }
  const before = draws();
  page.editLegacyText('x');
  calls.convertText.at(-1).resolve(converted('y'));
  await settle();
  assert.equal(draws(), before + 2);
});

test('the hint follows the latest conversion, offers its repair or font, and stays closed once dismissed', async () => {
  const { page, calls } = await makePage();
  const order = { kind: 'order', message: 'Some vowel signs stand in front of their consonant.', fontId: null };
  page.editLegacyText('ju au');
  calls.convertText[0].resolve(converted('ကြ ေက', order));
  await settle();
  assert.deepEqual(page.state.textHint, order);

  // The repair: the same text again, now with the option, and the hint goes.
  page.followHint(order);
  assert.equal(page.state.fixOrder, true);
  assert.deepEqual(calls.convertText[1].args, ['ju au', 'knu', true]);
  calls.convertText[1].resolve(converted('ကြ ကေ'));
  await settle();
  assert.equal(page.outputText, 'ကြ ကေ');
  assert.equal(page.state.textHint, null);

  // The font a Zawgyi hint suggests is chosen, and converts the text.
  const zawgyi = { kind: 'zawgyi', message: 'This text looks like Zawgyi: choose Zawgyi.', fontId: 'zawgyi' };
  page.editLegacyText('ျမန္မာ');
  calls.convertText[2].resolve(converted('ျမန္မာ', zawgyi));
  await settle();
  page.followHint(zawgyi);
  assert.equal(page.state.selectedFontId, 'zawgyi');
  assert.deepEqual(calls.convertText[3].args, ['ျမန္မာ', 'zawgyi', true]);

  // Dismissed, a kind of hint stays hidden until another font is chosen.
  const unicode = { kind: 'unicode', message: 'This text already looks like Unicode.', fontId: null };
  calls.convertText[3].resolve(converted('မြန်မာ', unicode));
  await settle();
  page.dismissHint(unicode);
  assert.equal(page.state.dismissedHint, 'unicode');
  page.editLegacyText('မြန်မာ ');
  calls.convertText[4].resolve(converted('x', unicode));
  await settle();
  assert.equal(page.state.dismissedHint, 'unicode');
  page.chooseFont('knu');
  assert.equal(page.state.dismissedHint, '');

  // A failed conversion has no hint.
  calls.convertText[5].reject('The text could not be converted.');
  await settle();
  assert.equal(page.state.textHint, null);
});

test('a converted file brings its hint, which the next conversion or font replaces', async () => {
  const { page, calls } = await makePage();
  await chooseAcceptedFile(page, calls);
  const zawgyi = { kind: 'zawgyi', message: 'This text looks like Zawgyi: choose Zawgyi.', fontId: 'zawgyi' };
  page.setFixOrder(true);
  const done = page.convertFile();
  await settle();
  assert.equal(calls.convertDocument[0].args[4], true);
  calls.convertDocument[0].resolve({ bytes: new ArrayBuffer(1), contentType: 't', outputName: 'r-unicode.docx', hint: zawgyi });
  await done;
  assert.deepEqual(page.state.fileHint, zawgyi);
  page.chooseFont('zawgyi');
  assert.equal(page.state.fileHint, null);
});

test('a chosen document is scanned: its main legacy font is selected and only its text converts', async () => {
  const { page, calls } = await makePage();
  const bytes = new ArrayBuffer(4);
  page.switchMode('file');
  page.selectFile(file('report.docx', 4, bytes));
  calls.validateFile[0].resolve(null);
  await settle();
  assert.equal(calls.scanDocument[0].args[0], bytes);
  assert.equal(calls.scanDocument[0].args[1], 'report.docx');
  const fonts = [
    { name: 'Times New Roman', id: null, characters: 2101 },
    { name: 'Zawgyi-One', id: 'zawgyi', characters: 900 },
    { name: 'KNU', id: 'knu', characters: 12 },
  ];
  calls.scanDocument[0].resolve(fonts);
  await settle();
  assert.deepEqual(page.state.fileFonts, fonts);
  assert.equal(page.state.selectedFontId, 'zawgyi');
  assert.equal(page.state.keepOtherFonts, true);

  // The bytes read for the scan are those converted; the mode goes along.
  page.setKeepOtherFonts(false);
  page.setKeepOtherFonts(true);
  const done = page.convertFile();
  await settle();
  assert.equal(calls.convertDocument[0].args[0], bytes);
  assert.deepEqual(calls.convertDocument[0].args.slice(1), ['report.docx', 'zawgyi', 1, false, true]);
  calls.convertDocument[0].resolve({ bytes: new ArrayBuffer(1), contentType: 't', outputName: 'report-unicode.docx', hint: null });
  await done;

  // A file without a legacy font keeps the font and converts everything.
  page.selectFile(file('english.xlsx', 4));
  calls.validateFile[1].resolve(null);
  await settle();
  calls.scanDocument[1].resolve([{ name: 'Calibri', id: null, characters: 5 }]);
  await settle();
  assert.equal(page.state.selectedFontId, 'zawgyi');
  assert.equal(page.state.keepOtherFonts, false);

  // A text file names no fonts and is not scanned; removing a file forgets its fonts.
  page.selectFile(file('notes.txt', 4));
  calls.validateFile[2].resolve(null);
  await settle();
  assert.equal(calls.scanDocument.length, 2);
  assert.equal(page.state.fileFonts, null);
  page.removeFile();
  assert.equal(page.state.keepOtherFonts, false);
});

test('a scan that fails or answers too late changes nothing', async () => {
  const { page, calls } = await makePage();
  page.switchMode('file');
  page.selectFile(file('first.docx', 4));
  calls.validateFile[0].resolve(null);
  await settle();
  page.selectFile(file('second.docx', 4));
  calls.validateFile[1].resolve(null);
  await settle();
  calls.scanDocument[0].resolve([{ name: 'KNU', id: 'knu', characters: 3 }]);
  calls.scanDocument[1].reject('This file is damaged or is not an Office document.');
  await settle();
  assert.equal(page.state.chosenFile.name, 'second.docx');
  assert.equal(page.state.fileFonts, null);
  assert.equal(page.state.keepOtherFonts, false);
  assert.equal(page.state.errorMessage, '');
});

test('the legacy box takes the focus at start, after Clear and after a font is picked; Enter in the filter picks', async () => {
  const { page } = await makePage();
  assert.equal(page.focusTarget, 'legacy-text');
  page.focusTarget = null;
  page.clearText();
  assert.equal(page.focusTarget, 'legacy-text');
  page.focusTarget = null;
  page.chooseFont('sbo');
  assert.equal(page.focusTarget, 'legacy-text');

  // In the file converter a picked font leaves the focus where it is.
  page.focusTarget = null;
  page.switchMode('file');
  page.chooseFont('knu');
  assert.equal(page.focusTarget, null);
  page.switchMode('text');

  const cases = [
    ['zaw', 'zawgyi'],
    ['karen', 'newkaren'], // the first in registry order
    ['nothing like it', 'newkaren'], // no match: the font stays
  ];
  for (const [filter, expected] of cases) {
    page.setFilter(filter);
    page.pickFirstMatch();
    assert.equal(page.state.selectedFontId, expected, filter);
  }
});

test('each menu command does what its control does, and nothing where that control is not offered', async () => {
  // What a command calls: the page's operations recorded in order.
  const cases = [
    // state before, action, expected calls, focus target, click target
    [{ mode: 'text', output: 'x' }, 'save', ['saveText'], null, null],
    [{ mode: 'text', output: '' }, 'save', [], null, null],
    [{ mode: 'file', file: true }, 'save', ['convertFile'], null, null],
    [{ mode: 'file', file: false }, 'save', [], null, null],
    [{ mode: 'file', file: true, busy: true }, 'save', [], null, null],
    [{ mode: 'text', output: 'x' }, 'copy-unicode', ['copyOutput'], null, null],
    [{ mode: 'text', output: '' }, 'copy-unicode', [], null, null],
    [{ mode: 'file', output: 'x' }, 'copy-unicode', [], null, null],
    [{ mode: 'text', legacy: 'ju' }, 'clear', ['clearText'], 'legacy-text', null],
    [{ mode: 'text', legacy: '' }, 'clear', [], null, null],
    [{ mode: 'file', legacy: 'ju' }, 'clear', [], null, null],
    [{ mode: 'text' }, 'open-file', ['switchMode file'], null, 'file-dropzone'],
    [{ mode: 'file' }, 'open-file', [], null, 'file-dropzone'],
    [{ mode: 'file', busy: true }, 'open-file', [], null, null],
    [{ mode: 'text', sidebarOpen: false }, 'filter-fonts', [], 'font-filter', null],
    [{ mode: 'file' }, 'show-text', ['switchMode text'], 'legacy-text', null],
    [{ mode: 'text' }, 'show-files', ['switchMode file'], 'file-dropzone', null],
    [{ mode: 'text' }, 'help', ['showHelp'], null, null],
    [{ mode: 'text' }, 'no-such-action', [], null, null],
    [{ mode: 'text' }, 'constructor', [], null, null],
  ];
  for (const [before, action, expected, focus, click] of cases) {
    const { native } = fakeNative(FONTS);
    const recorded = [];
    const page = new Page({ native, saveOutput: async () => true, clipboard: null, showHelp: () => recorded.push('showHelp') });
    await page.loadFonts();
    Object.assign(page.state, {
      mode: before.mode,
      legacyText: before.legacy || '',
      chosenFile: before.file ? file('report.docx', 10) : null,
      busy: before.busy === true,
      sidebarOpen: before.sidebarOpen !== false,
    });
    page.outputText = before.output || '';
    page.focusTarget = null;
    for (const name of ['saveText', 'convertFile', 'copyOutput']) page[name] = () => recorded.push(name);
    const { clearText, switchMode } = page;
    page.clearText = () => recorded.push('clearText') && clearText.call(page);
    page.switchMode = (mode) => recorded.push('switchMode ' + mode) && switchMode.call(page, mode);
    const known = page.runMenuAction(action);
    const label = `${action} ${JSON.stringify(before)}`;
    assert.equal(known, !action.startsWith('no-') && action !== 'constructor', label);
    assert.deepEqual(recorded, expected, label);
    assert.equal(page.focusTarget, focus, label);
    assert.equal(page.clickTarget, click, label);
    if (action === 'filter-fonts') assert.equal(page.state.sidebarOpen, true, label);
    if (action.startsWith('show-') || action === 'open-file') {
      assert.equal(page.state.mode, action === 'show-text' ? 'text' : 'file', label);
    }
  }
  // A page given no help shows none, without failing.
  const { page } = await makePage();
  assert.equal(page.runMenuAction('help'), true);
});

test('the arrow keys on the font list pick the next font and keep the focus on its row', async () => {
  const { page } = await makePage();
  const cases = [
    // filter, key, selected after, focus after
    ['', 'ArrowDown', 'newkaren', 'font-row-newkaren'],
    ['', 'ArrowDown', 'sawkanyaw', 'font-row-sawkanyaw'],
    ['', 'ArrowUp', 'newkaren', 'font-row-newkaren'],
    ['', 'End', 'karenkbc', 'font-row-karenkbc'],
    ['', 'ArrowDown', 'karenkbc', null], // the last row: nowhere to go
    ['', 'Home', 'knu', 'font-row-knu'],
    ['zaw', 'ArrowDown', 'zawgyi', 'font-row-zawgyi'], // into the filtered list
    ['zaw', 'Tab', 'zawgyi', null],
  ];
  for (const [filter, key, selected, focus] of cases) {
    page.setFilter(filter);
    page.focusTarget = null;
    const moved = page.moveInFontList(key);
    assert.equal(moved, focus !== null, `${filter} ${key}`);
    assert.equal(page.state.selectedFontId, selected, `${filter} ${key}`);
    assert.equal(page.focusTarget, focus, `${filter} ${key}`);
  }
  page.state.busy = true;
  assert.equal(page.moveInFontList('Home'), false);
  assert.equal(page.state.selectedFontId, 'zawgyi');
});

test('Left and Right on a tab show and focus the other tab; other keys are left alone', async () => {
  const { page } = await makePage();
  const cases = [
    // key, mode after, focus after (null: the key is not the tab list's)
    ['ArrowRight', 'file', 'file-tab'],
    ['ArrowRight', 'file', 'file-tab'],
    ['ArrowLeft', 'text', 'text-tab'],
    ['End', 'file', 'file-tab'],
    ['Home', 'text', 'text-tab'],
    ['ArrowDown', 'text', null],
    [' ', 'text', null],
  ];
  for (const [key, mode, focus] of cases) {
    page.focusTarget = null;
    assert.equal(page.moveBetweenTabs(key), focus !== null, key);
    assert.deepEqual([page.state.mode, page.focusTarget], [mode, focus], key);
  }
});

test('the output follows the edited line once its conversion is shown, and only after an edit', async () => {
  const { page, calls } = await makePage();
  const text = 'a\nb\r\nc\nd';
  // The caret after "c": the third line (a CR LF counts as one break).
  page.editLegacyText(text, text.indexOf('c') + 1);
  calls.convertText[0].resolve(converted('A\nB\nC\nD'));
  await settle();
  assert.equal(page.followLine, 2);

  // An output with fewer lines: the line at the same place in it.
  page.followLine = null;
  page.editLegacyText(text, text.length);
  calls.convertText[1].resolve(converted('A B\nC D'));
  await settle();
  assert.equal(page.followLine, 1);

  // A new font converts again but no line was edited; nor by an edit
  // without a caret.
  page.followLine = null;
  page.chooseFont('sbo');
  page.editLegacyText('x\ny');
  calls.convertText[2].resolve(converted('X\nY'));
  calls.convertText[3].resolve(converted('X\nY'));
  await settle();
  assert.equal(page.followLine, null);

  // An answer overtaken by a later edit follows nothing.
  page.editLegacyText('x\ny\nz', 5);
  page.editLegacyText('x\ny\nz!', 1);
  calls.convertText[4].resolve(converted('X\nY\nZ'));
  await settle();
  assert.equal(page.followLine, null);
  calls.convertText[5].resolve(converted('X\nY\nZ!'));
  await settle();
  assert.equal(page.followLine, 0);
});

test('removing a file gives the focus to the drop zone, where the next file is chosen', async () => {
  const { page, calls } = await makePage();
  await chooseAcceptedFile(page, calls);
  page.focusTarget = null;
  page.removeFile();
  assert.equal(page.focusTarget, 'file-dropzone');
});
