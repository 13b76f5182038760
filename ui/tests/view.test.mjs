import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Page } from '../js/page.js';
import { renderPage } from '../js/view.js';
import { byClass, byId, byTag, find, findAll, FONTS, hasClass, isDisabled, textOf, VERSION } from './helpers.mjs';

function makePage(changes = {}) {
  const page = new Page({ native: {}, saveOutput: null, clipboard: null });
  page.fonts = FONTS;
  page.version = VERSION;
  Object.assign(page.state, changes);
  return page;
}

const draw = (page) => renderPage(page, 'en-US');
const buttonNamed = (tree, name) => find(tree, (n) => n.tag === 'button' && textOf(n, true).trim() === name);
const rows = (tree) => findAll(tree, hasClass('font-row'));

test('the regions stand in document order with their names and roles', () => {
  const tree = draw(makePage());
  assert.equal(tree.attrs.class, 'app-shell');
  const [sidebar, main] = tree.children;
  assert.deepEqual([sidebar.tag, sidebar.attrs.class, sidebar.attrs['aria-label']], ['aside', 'sidebar', 'Legacy fonts']);
  assert.deepEqual(
    sidebar.children.map((n) => n.attrs.class),
    ['sidebar-title', 'font-search', 'sidebar-label', 'font-list', 'sidebar-footer'],
  );
  assert.equal(main.attrs.class, 'main-shell');
  const topbar = main.children[0];
  assert.deepEqual([topbar.tag, topbar.attrs.role], ['header', 'banner']);
  assert.deepEqual(
    topbar.children.map((n) => n.attrs.class),
    ['sidebar-toggle', 'window-title', 'toolbar-spacer', 'help-button', 'privacy'],
  );
  const region = main.children[1];
  assert.equal(region.tag, 'main');
  assert.deepEqual(region.children.map((n) => n.attrs.class), ['converter', 'message', 'app-footer']);
  const converter = region.children[0];
  assert.equal(converter.attrs['aria-label'], 'Legacy font converter');
  assert.deepEqual(converter.children.map((n) => n.attrs.class || n.attrs.id), ['converter-toolbar', 'font-bar', 'text-panel']);

  const search = byTag(tree, 'input').find((n) => n.attrs['aria-label'] === 'Filter fonts');
  assert.equal(search.attrs.placeholder, 'Filter fonts');
  assert.deepEqual(
    [byClass(tree, 'font-list').tag, byClass(tree, 'font-list').attrs['aria-label']],
    ['nav', 'Font library'],
  );
  assert.equal(textOf(byClass(tree, 'sidebar-label')), 'Legacy fonts');
  assert.equal(textOf(byClass(tree, 'sidebar-title')), 'Vesko Converter');
  assert.equal(find(tree, (n) => n.tag === 'img').attrs.src, '/vesko-icon.svg');
  assert.equal(find(tree, (n) => n.tag === 'img').attrs.alt, '');
  assert.match(textOf(byClass(tree, 'sidebar-footer')), /never leaves this computer.*Version 7\.8\.9$/);
  assert.ok(byClass(byClass(tree, 'sidebar-footer'), 'offline-dot'));
  assert.equal(textOf(find(tree, (n) => n.tag === 'h1')), 'Vesko Converter');
  assert.equal(textOf(byClass(tree, 'subtitle')), 'KNU to Unicode');
  assert.equal(textOf(byClass(tree, 'privacy'), true), 'Offline');
  assert.deepEqual(byClass(tree, 'app-footer').children.map((n) => textOf(n)), ['14 legacy fonts supported', 'Unicode · UTF-8']);
});

test('at start KNU is marked in a list of all fonts, and every control outside the panels is enabled', () => {
  const tree = draw(makePage());
  const list = rows(tree);
  assert.deepEqual(list.map((r) => textOf(r, true)), FONTS.map((f) => f.name));
  assert.deepEqual(list.filter((r) => r.attrs['aria-pressed'] === 'true').map((r) => r.attrs.class), ['font-row selected']);
  assert.equal(textOf(list[0]), 'AaKNU✓');
  assert.ok(list.slice(1).every((r) => r.attrs.class === 'font-row' && textOf(r) === 'Aa' + textOf(r, true)));
  assert.ok(list.every((r) => !isDisabled(r)));

  const toggle = buttonNamed(tree, 'Toggle sidebar') || byClass(tree, 'sidebar-toggle');
  assert.deepEqual([toggle.attrs['aria-label'], toggle.attrs['aria-expanded']], ['Toggle sidebar', 'true']);
  const select = byId(tree, 'source-font');
  assert.equal(select.value, 'knu');
  assert.deepEqual(select.children.map((o) => [o.value, textOf(o)]), FONTS.map((f) => [f.id, f.name]));
  assert.ok(!isDisabled(select));
  const slider = byId(tree, 'text-size');
  assert.deepEqual(
    [slider.attrs.type, slider.attrs.min, slider.attrs.max, slider.attrs.step, slider.attrs['aria-label'], slider.value],
    ['range', '16', '40', '1', 'Text size', '24'],
  );
  assert.equal(textOf(byClass(tree, 'message')), '');
  assert.equal(byClass(tree, 'message').attrs.role, 'status');
  assert.equal(byClass(tree, 'message').attrs['aria-live'], 'polite');
});

test('the sidebar lists the fonts passing the filter, or says none match', () => {
  const cases = [
    ['ZAW', ['Zawgyi']],
    ['karen', ['NewKaren', 'Kp1 (East Poe Karen)', 'KarenKBC']],
    ['_', ['YDN_pkn', 'Wwin_Burmese']],
    ['qq', []],
  ];
  for (const [filterText, names] of cases) {
    const tree = draw(makePage({ filterText }));
    assert.deepEqual(rows(tree).map((r) => textOf(r, true)), names, filterText);
    const none = byClass(tree, 'no-results');
    assert.equal(none ? textOf(none) : null, names.length ? null : 'No matching fonts', filterText);
    // The drop-down and the subtitle do not follow the filter.
    assert.equal(byId(tree, 'source-font').children.length, 14);
    assert.equal(textOf(byClass(tree, 'subtitle')), 'KNU to Unicode');
    assert.equal(find(tree, (n) => n.attrs['aria-label'] === 'Filter fonts').value, filterText);
  }
});

test('the chosen font shows in the list, the drop-down, the subtitle and the legacy heading', () => {
  const tree = draw(makePage({ selectedFontId: 'kp1' }));
  assert.deepEqual(rows(tree).filter((r) => r.attrs['aria-pressed'] === 'true').map((r) => textOf(r, true)), ['Kp1 (East Poe Karen)']);
  assert.equal(byId(tree, 'source-font').value, 'kp1');
  assert.equal(textOf(byClass(tree, 'subtitle')), 'Kp1 (East Poe Karen) to Unicode');
  assert.equal(textOf(byClass(byClass(tree, 'editor'), 'font-name')), 'Kp1 (East Poe Karen)');
});

test('a closed sidebar is marked on the app shell, inert and reported collapsed', () => {
  const open = draw(makePage());
  const closed = draw(makePage({ sidebarOpen: false }));
  assert.equal(closed.attrs.class, 'app-shell sidebar-hidden');
  assert.equal('inert' in closed.children[0].attrs, true);
  assert.equal('inert' in open.children[0].attrs, false);
  assert.equal(byClass(closed, 'sidebar-toggle').attrs['aria-expanded'], 'false');
});

test('the tabs follow the mode, and only the current panel exists', () => {
  for (const mode of ['text', 'file']) {
    const tree = draw(makePage({ mode }));
    const tabs = byClass(tree, 'tabs');
    assert.deepEqual([tabs.attrs.role, tabs.attrs['aria-label']], ['tablist', 'Conversion mode']);
    assert.deepEqual(
      tabs.children.map((t) => [t.attrs.id, t.attrs.role, t.attrs['aria-controls'], t.attrs['aria-selected'], t.attrs.class, textOf(t)]),
      [
        ['text-tab', 'tab', 'text-panel', String(mode === 'text'), mode === 'text' ? 'active' : undefined, 'Text converter'],
        ['file-tab', 'tab', 'file-panel', String(mode === 'file'), mode === 'file' ? 'active' : undefined, 'File converter'],
      ],
    );
    const other = mode === 'text' ? 'file-panel' : 'text-panel';
    const panel = byId(tree, `${mode}-panel`);
    assert.deepEqual([panel.attrs.role, panel.attrs['aria-labelledby']], ['tabpanel', `${mode}-tab`]);
    assert.equal(byId(tree, other), undefined);
  }
});

function textPanelWith(changes, outputText) {
  const page = makePage(changes);
  page.outputText = outputText;
  return draw(page);
}

test('the text panel: boxes, labels, placeholders, counts and sizes', () => {
  const tree = textPanelWith({ legacyText: 'j\nu😀', selectedFontId: 'zawgyi', textSize: 40 }, 'ကြ');
  const legacy = byId(tree, 'legacy-text');
  const output = byId(tree, 'unicode-text');
  assert.equal(legacy.tag, 'textarea');
  assert.equal(legacy.value, 'j\nu😀');
  assert.equal(legacy.attrs.placeholder, 'Paste your legacy text here…');
  assert.equal(legacy.attrs.spellcheck, 'false');
  assert.equal('readonly' in legacy.attrs, false);
  assert.deepEqual(legacy.style, { 'font-size': '40px' });
  assert.deepEqual(output.lines, ['ကြ']);
  assert.deepEqual(
    [output.attrs.class, output.attrs.role, output.attrs['aria-readonly'], output.attrs['aria-multiline'], output.attrs.tabindex],
    ['unicode-text', 'textbox', 'true', 'true', '0'],
  );
  assert.equal(output.attrs['aria-placeholder'], 'Your Unicode text will appear here…');
  assert.deepEqual(output.style, { 'font-size': '40px', 'font-family': '"Kawthoolei 1.2", "Myanmar Text", sans-serif' });

  const [legacyEditor, outputEditor] = byClass(tree, 'editors').children;
  assert.equal(outputEditor.attrs.class, 'editor output');
  const legacyLabel = find(legacyEditor, (n) => n.tag === 'label');
  const outputLabel = find(outputEditor, (n) => n.tag === 'label');
  assert.deepEqual([legacyLabel.attrs.for, textOf(legacyLabel)], ['legacy-text', 'Legacy text Zawgyi']);
  assert.deepEqual([outputLabel.attrs.id, textOf(outputLabel)], [output.attrs['aria-labelledby'], 'Unicode text ']);
  assert.deepEqual(byId(textPanelWith({}, 'a\n\nb\n'), 'unicode-text').lines, ['a', '', 'b', '']);
  assert.deepEqual(byId(textPanelWith({}, ''), 'unicode-text').lines, []);
  assert.ok(byClass(outputEditor, 'ready-dot'));
  assert.equal(textOf(byClass(outputEditor, 'live-label')), 'Live preview');
  assert.deepEqual(byClass(legacyEditor, 'editor-footer').children.map((n) => textOf(n)), ['4 characters', 'Legacy encoding']);
  assert.deepEqual(byClass(outputEditor, 'editor-footer').children.map((n) => textOf(n)), ['2 characters', 'Unicode / UTF-8']);
  assert.equal(textOf(byClass(byClass(tree, 'action-bar'), 'action-caption')), 'Converts as you type');

  const knu = textPanelWith({}, '');
  assert.equal(byId(knu, 'unicode-text').style['font-family'], '"KarenKBC Unicode", "Myanmar Text", sans-serif');
});

test('Clear follows the legacy text; Save and Copy follow the output text', () => {
  const cases = [
    // legacy text, output text, Clear, Save .txt…, Copy Unicode enabled
    ['', '', false, false, false],
    ['j', 'ကြ', true, true, true],
    ['\u200b', '', true, false, false], // Zawgyi deletes a zero-width space
  ];
  for (const [legacyText, output, clear, save, copy] of cases) {
    const tree = textPanelWith({ legacyText, busy: true }, output);
    const clearButton = buttonNamed(tree, 'Clear');
    const saveButton = buttonNamed(tree, 'Save .txt…');
    const copyButton = buttonNamed(tree, 'Copy Unicode');
    assert.deepEqual(
      [!isDisabled(clearButton), !isDisabled(saveButton), !isDisabled(copyButton)],
      [clear, save, copy],
      JSON.stringify(legacyText),
    );
    assert.deepEqual([clearButton.attrs.class, saveButton.attrs.class, copyButton.attrs.class], ['text-button', 'secondary-button', 'primary-button']);
  }
});

test('the status line shows the error in the alert role, else the status message', () => {
  const cases = [
    [{ statusMessage: 'Unicode text copied.' }, 'Unicode text copied.', 'status'],
    [{ statusMessage: 'Unicode text saved.', errorMessage: 'Copy unavailable.' }, 'Copy unavailable.', 'alert'],
  ];
  for (const [messages, text, role] of cases) {
    const line = byClass(draw(makePage(messages)), 'message');
    assert.deepEqual([textOf(line), line.attrs.role], [text, role]);
  }
});

const chosen = { name: 'report.docx', size: 2048, read: null };

test('the file panel: tiles, chooser, note and the drop zone with and without a file', () => {
  const empty = draw(makePage({ mode: 'file' }));
  const tiles = byClass(empty, 'file-formats');
  assert.deepEqual([tiles.tag, tiles.attrs['aria-label']], ['ul', 'Supported file formats']);
  assert.deepEqual(
    tiles.children.map((li) => textOf(li)),
    ['WWord.docx', 'XExcel.xlsx', 'PPowerPoint.pptx', 'TText.txt'],
  );
  const chooser = find(empty, (n) => n.attrs.type === 'file');
  assert.deepEqual(
    [chooser.attrs.class, chooser.attrs['aria-label'], chooser.attrs.accept, 'multiple' in chooser.attrs],
    ['visually-hidden', 'Choose a file to convert', '.docx,.xlsx,.pptx,.txt', false],
  );
  assert.match(textOf(byClass(empty, 'file-note')), /^All text in the file is processed.*TXT files must use UTF-8 encoding\.$/);
  assert.equal(textOf(byClass(empty, 'dropzone'), true), 'Drop a file here, or browseWord, Excel, PowerPoint, or TXT · Up to 5 MB');
  assert.equal(byClass(empty, 'dropzone').tag, 'button');

  const cases = [
    [{ name: 'report.docx', size: 2048 }, 'knu', 'report.docx', '2.0 KB · Ready to convert from KNU'],
    [{ name: 'big.txt', size: 5242880 }, 'zawgyi', 'big.txt', '5120.0 KB · Ready to convert from Zawgyi'],
  ];
  for (const [file, selectedFontId, bold, detail] of cases) {
    const zone = byClass(draw(makePage({ mode: 'file', chosenFile: file, selectedFontId })), 'dropzone');
    assert.equal(textOf(find(zone, (n) => n.tag === 'strong')), bold);
    assert.equal(textOf(byClass(zone, 'dropzone-detail')), detail);
  }
});

test('the file controls, the bar and the button label in each state', () => {
  const cases = [
    // state, drop zone and chooser enabled, Remove enabled, Convert enabled, label, progress bar
    ['no file', {}, true, false, false, 'Convert & save', null],
    ['file chosen', { chosenFile: chosen }, true, true, true, 'Convert & save', null],
    ['finished', { chosenFile: chosen, progress: 100 }, true, true, true, 'Convert & save', '100'],
    ['busy', { chosenFile: chosen, busy: true, progress: 45 }, false, false, false, 'Converting… 45%', '45'],
    ['busy at start', { chosenFile: chosen, busy: true }, false, false, false, 'Converting… 0%', '0'],
  ];
  for (const [label, changes, zoneEnabled, removeEnabled, convertEnabled, convertLabel, bar] of cases) {
    const tree = draw(makePage({ mode: 'file', ...changes }));
    const actions = byClass(tree, 'file-actions');
    const [remove, convert] = actions.children;
    assert.equal(!isDisabled(byClass(tree, 'dropzone')), zoneEnabled, label);
    assert.equal(!isDisabled(find(tree, (n) => n.attrs.type === 'file')), zoneEnabled, label);
    assert.deepEqual([textOf(remove), remove.attrs.class, !isDisabled(remove)], ['Remove file', 'text-button', removeEnabled], label);
    assert.deepEqual([textOf(convert, true), convert.attrs.class, !isDisabled(convert)], [convertLabel + ' ', 'primary-button', convertEnabled], label);
    assert.equal(textOf(convert), convertLabel + ' ↓', label);
    const progress = find(tree, (n) => n.tag === 'progress');
    assert.equal(progress ? progress.value : null, bar, label);
    if (progress) assert.deepEqual([progress.attrs['aria-label'], progress.attrs.max], ['Conversion progress', '100']);
  }
});

test('while busy exactly the font rows, the drop-down and the file controls are disabled', () => {
  const tree = draw(makePage({ mode: 'file', busy: true, chosenFile: chosen }));
  const disabled = findAll(tree, (n) => isDisabled(n)).map((n) => n.attrs.class || n.attrs.id || n.attrs.type);
  assert.deepEqual(disabled, [...Array(14).fill(null).map((_, i) => (i === 0 ? 'font-row selected' : 'font-row')), 'source-font', 'fix-order', 'dropzone', 'visually-hidden', 'keep-other-fonts', 'text-button', 'primary-button']);

  // The text converter knows nothing of a running file conversion.
  const text = textPanelWith({ busy: true, legacyText: 'a' }, 'b');
  assert.deepEqual(
    findAll(byId(text, 'text-panel'), (n) => n.tag === 'button' && isDisabled(n)),
    [],
  );
});

test('without a registry the page still draws, with no version', () => {
  const page = makePage();
  page.fonts = [];
  page.version = '';
  const tree = draw(page);
  assert.equal(byClass(tree, 'version'), undefined);
  assert.match(textOf(byClass(tree, 'sidebar-footer')), /on your device\.$/);
  assert.equal(textOf(byClass(tree, 'no-results')), 'No matching fonts');
  assert.equal(textOf(byClass(tree, 'subtitle')), ' to Unicode');
  assert.equal(textOf(byClass(tree, 'app-footer')), '0 legacy fonts supportedUnicode · UTF-8');
  assert.equal(byId(tree, 'unicode-text').style['font-family'], '"Myanmar Text", sans-serif');
});

test('beside the source font: the caption, or the hint with what it offers and a way to close it', () => {
  const caption = byClass(draw(makePage()), 'conversion-hint');
  assert.equal(textOf(caption), 'Select the font used in your original text.');

  const cases = [
    [{ kind: 'zawgyi', message: 'This text looks like Zawgyi: choose Zawgyi.', fontId: 'zawgyi' }, 'Choose Zawgyi'],
    [{ kind: 'order', message: 'Some vowel signs stand in front of their consonant.', fontId: null }, 'Put vowel signs after their consonant'],
    [{ kind: 'unicode', message: 'This text already looks like Unicode.', fontId: null }, null],
  ];
  for (const [hint, action] of cases) {
    const tree = draw(makePage({ legacyText: 'a', textHint: hint }));
    const box = byClass(tree, 'font-hint');
    assert.equal(box.attrs.role, 'status');
    assert.equal(textOf(byClass(box, 'hint-text')), hint.message);
    assert.equal(byClass(box, 'hint-action') ? textOf(byClass(box, 'hint-action')) : null, action, hint.kind);
    assert.equal(byClass(box, 'hint-dismiss').attrs['aria-label'], 'Dismiss hint');
    // Closed, or for the other mode, it gives its place back to the caption.
    assert.equal(byClass(draw(makePage({ legacyText: 'a', textHint: hint, dismissedHint: hint.kind })), 'font-hint'), undefined);
    assert.equal(byClass(draw(makePage({ mode: 'file', textHint: hint })), 'font-hint'), undefined);
    assert.ok(byClass(draw(makePage({ mode: 'file', fileHint: hint })), 'font-hint'));
  }

  const option = byId(draw(makePage({ fixOrder: true })), 'fix-order');
  assert.equal(option.attrs.type, 'checkbox');
  assert.equal(option.checked, true);
});

test('a scanned file shows its fonts, and the mode its check box and note describe', () => {
  const fonts = [
    { name: 'KNU', id: 'knu', characters: 12345 },
    { name: 'Times New Roman', id: null, characters: 2101 },
  ];
  const kept = draw(makePage({ mode: 'file', chosenFile: chosen, fileFonts: fonts, keepOtherFonts: true }));
  assert.equal(textOf(byClass(kept, 'dropzone-fonts')), 'KNU: 12,345 characters · Times New Roman: 2,101 characters');
  assert.equal(textOf(byClass(kept, 'keep-fonts')), 'Convert only text set in KNU (keep English and other fonts as they are)');
  assert.equal(byId(kept, 'keep-other-fonts').checked, true);
  assert.match(textOf(byClass(kept, 'file-note')), /^Only text set in KNU is converted; English and text in other fonts keep/);

  const all = draw(makePage({ mode: 'file', chosenFile: chosen, fileFonts: fonts, keepOtherFonts: false }));
  assert.equal(byId(all, 'keep-other-fonts').checked, false);
  assert.match(textOf(byClass(all, 'file-note')), /^All text in the file is processed using the selected source font/);

  // A text file names no fonts: no check box.
  const text = draw(makePage({ mode: 'file', chosenFile: { name: 'notes.txt', size: 3 }, fileFonts: null }));
  assert.equal(byId(text, 'keep-other-fonts'), undefined);
  assert.equal(byClass(text, 'dropzone-fonts'), undefined);
});

test('Enter in the filter picks the first match and Escape empties it', () => {
  const page = makePage({ filterText: 'zaw' });
  const calls = [];
  page.pickFirstMatch = () => calls.push('pick');
  page.setFilter = (text) => calls.push(['filter', text]);
  const box = find(draw(page), (n) => n.tag === 'input' && n.attrs['aria-label'] === 'Filter fonts');
  const key = (k) => box.on.keydown({ key: k, preventDefault: () => calls.push('prevented') });
  key('Enter');
  key('Escape');
  key('a');
  assert.deepEqual(calls, ['prevented', 'pick', 'prevented', ['filter', '']]);
});

test('one font row and one tab are in the Tab order, and their keys go to the page', () => {
  const cases = [
    // selected font, filter, the row in the Tab order
    ['knu', '', 'KNU'],
    ['kp1', 'karen', 'Kp1 (East Poe Karen)'],
    ['knu', 'karen', 'NewKaren'], // the selected row is filtered out: the first shown
  ];
  for (const [selectedFontId, filterText, stop] of cases) {
    const list = rows(draw(makePage({ selectedFontId, filterText })));
    assert.deepEqual(
      list.filter((r) => r.attrs.tabindex === '0').map((r) => textOf(r, true)),
      [stop],
      `${selectedFontId} ${filterText}`,
    );
    assert.ok(list.every((r) => r.attrs.tabindex === '0' || r.attrs.tabindex === '-1'));
    assert.ok(list.every((r) => r.attrs.id === 'font-row-' + FONTS.find((f) => f.name === textOf(r, true)).id));
  }
  for (const mode of ['text', 'file']) {
    const tabs = findAll(draw(makePage({ mode })), (n) => n.attrs.role === 'tab');
    assert.deepEqual(
      tabs.map((t) => [t.attrs.id, t.attrs.tabindex]),
      [['text-tab', mode === 'text' ? '0' : '-1'], ['file-tab', mode === 'file' ? '0' : '-1']],
    );
  }

  // A key the page takes is kept from the browser; one it leaves, or one
  // with a modifier, is not.
  const page = makePage();
  const seen = [];
  page.moveInFontList = (key) => seen.push(['row', key]) && key === 'ArrowDown';
  page.moveBetweenTabs = (key) => seen.push(['tab', key]) && key === 'ArrowRight';
  const tree = draw(page);
  const prevented = [];
  const press = (node, key, modifiers = {}) =>
    node.on.keydown({ key, ...modifiers, preventDefault: () => prevented.push(key) });
  press(rows(tree)[0], 'ArrowDown');
  press(rows(tree)[0], 'Tab');
  press(rows(tree)[0], 'ArrowDown', { altKey: true });
  press(byId(tree, 'text-tab'), 'ArrowRight');
  press(byId(tree, 'text-tab'), 'ArrowRight', { ctrlKey: true });
  assert.deepEqual(seen, [['row', 'ArrowDown'], ['row', 'Tab'], ['tab', 'ArrowRight']]);
  assert.deepEqual(prevented, ['ArrowDown', 'ArrowRight']);
});

test('an edit of the legacy box reports where its caret stands; the controls the page focuses have ids', () => {
  const page = makePage();
  const edits = [];
  page.editLegacyText = (text, caret) => edits.push([text, caret]);
  const box = byId(draw(page), 'legacy-text');
  box.on.input({ target: { value: 'a\nb', selectionStart: 3 } });
  assert.deepEqual(edits, [['a\nb', 3]]);
  assert.equal(find(draw(page), (n) => n.attrs['aria-label'] === 'Filter fonts').attrs.id, 'font-filter');
  assert.equal(byId(draw(makePage({ mode: 'file' })), 'file-dropzone').attrs.class, 'dropzone');
});

test('after a save in the app the status line offers to show the file, over its own end', () => {
  const cases = [
    // state, whether "Show in folder" is offered
    [{ statusMessage: 'Saved a.txt in b.', savedFile: { path: '/b/a.txt', message: 'Saved a.txt in b.' } }, true],
    [{ statusMessage: 'Unicode text copied.', savedFile: { path: '/b/a.txt', message: 'Saved a.txt in b.' } }, false],
    [{ statusMessage: 'Saved a.txt in b.', errorMessage: 'Copy unavailable.', savedFile: { path: '/b/a.txt', message: 'Saved a.txt in b.' } }, false],
    [{ statusMessage: 'Unicode text saved.' }, false],
  ];
  for (const [changes, offered] of cases) {
    const page = makePage(changes);
    const shown = [];
    page.showSavedFile = () => shown.push(page.state.savedFile.path);
    const region = byTag(draw(page), 'main')[0];
    const button = buttonNamed(region, 'Show in folder');
    const label = JSON.stringify(changes);
    assert.equal(Boolean(button), offered, label);
    // The line keeps its place and its text; the button follows it.
    const classes = region.children.map((n) => n.attrs.class);
    assert.deepEqual(classes, offered
      ? ['converter', 'message with-action', 'text-button show-in-folder', 'app-footer']
      : ['converter', 'message', 'app-footer'], label);
    if (offered) {
      button.on.click();
      assert.deepEqual(shown, ['/b/a.txt']);
    }
  }
});

test('in the app the drop zone opens the native dialog; on a plain page the file input', () => {
  for (const nativeFiles of [true, false]) {
    const page = new Page({ native: {}, nativeFiles });
    page.fonts = FONTS;
    page.state.mode = 'file';
    const calls = [];
    page.chooseFile = () => calls.push('native dialog');
    const input = { click: () => calls.push('file input') };
    const zone = byClass(draw(page), 'dropzone');
    zone.on.click({ currentTarget: { parentNode: { querySelector: () => input } } });
    assert.deepEqual(calls, [nativeFiles ? 'native dialog' : 'file input'], String(nativeFiles));
  }
});
