// The help overlay, the drop area's highlight and the font strip's marks.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { connectHelp, hideHelp, showHelp } from '../js/help.js';
import { Page } from '../js/page.js';
import { markStripEnds, scrollStripByWheel } from '../js/strip.js';
import { renderPage } from '../js/view.js';
import { byClass, byId, find, findAll, FONTS, hasClass, textOf } from './helpers.mjs';

function makePage(changes = {}) {
  const page = new Page({ native: { convertText: () => new Promise(() => {}) }, saveOutput: null, clipboard: null });
  page.fonts = FONTS;
  Object.assign(page.state, changes);
  return page;
}

const draw = (page) => renderPage(page, 'en-US');

// A control that had the focus before the help opened.
function focusable() {
  return { isConnected: true, focused: 0, focus() { this.focused++; } };
}

test('help opens over an inert page with the focus in it, and every way out closes it and gives the focus back', () => {
  const closers = [
    ['Escape', (tree) => byId(tree, 'help-dialog').on.keydown({ key: 'Escape', preventDefault() {}, stopPropagation() {} })],
    ['Close', (tree) => byId(tree, 'help-close').on.click({})],
    ['backdrop', (tree) => {
      const backdrop = byClass(tree, 'help-backdrop');
      backdrop.on.click({ target: backdrop, currentTarget: backdrop });
    }],
    ['menu', () => hideHelp()],
  ];
  for (const [way, close] of closers) {
    const page = makePage();
    let draws = 0;
    page.onChange = () => draws++;
    connectHelp(page);
    const control = focusable();
    globalThis.document = { activeElement: control };
    try {
      assert.equal(byClass(draw(page), 'help-backdrop'), undefined, way);
      const button = find(draw(page), hasClass('help-button'));
      assert.equal(textOf(button), 'Help');
      button.on.click({});
      showHelp(); // a second call while open changes nothing
      assert.equal(draws, 1, way);
      assert.equal(page.focusTarget, 'help-dialog', way);

      const open = draw(page);
      const dialog = byId(open, 'help-dialog');
      assert.deepEqual([dialog.attrs.role, dialog.attrs['aria-modal'], dialog.attrs.tabindex], ['dialog', 'true', '-1']);
      assert.equal(textOf(byId(open, dialog.attrs['aria-labelledby'])), 'Vesko Converter help');
      assert.ok('inert' in byClass(open, 'sidebar').attrs && 'inert' in byClass(open, 'main-shell').attrs, way);

      // A key other than Escape leaves it open; a click inside it too.
      dialog.on.keydown({ key: 'a' });
      byClass(open, 'help-backdrop').on.click({ target: dialog, currentTarget: byClass(open, 'help-backdrop') });
      assert.equal(page.helpOpen, true, way);

      close(open);
      assert.equal(page.helpOpen, false, way);
      assert.equal(control.focused, 1, way);
      const closed = draw(page);
      assert.equal(byClass(closed, 'help-backdrop'), undefined, way);
      assert.ok(!('inert' in byClass(closed, 'sidebar').attrs) && !('inert' in byClass(closed, 'main-shell').attrs), way);
      hideHelp(); // closed already: nothing is focused again
      assert.equal(control.focused, 1, way);
    } finally {
      delete globalThis.document;
    }
  }
});

test('the help covers the font, each mode, the check boxes, the command line and where files go', () => {
  const page = makePage();
  connectHelp(page);
  showHelp();
  const dialog = byId(draw(page), 'help-dialog');
  assert.deepEqual(
    findAll(dialog, (n) => n.tag === 'h3').map((n) => textOf(n)),
    ['Pick the font', 'Text converter', 'File converter', 'Where files go', 'Command line'],
  );
  const text = textOf(dialog);
  for (const words of ['Filter fonts', 'Put vowel signs after their consonant', 'Convert only text set in the chosen font',
    'All text', 'vesko text', 'vesko convert', 'vesko scan', '--each-line', '-unicode']) {
    assert.ok(text.includes(words), words);
  }
  hideHelp();
});

test('the drop area is highlighted from the first drag enter to the matching leave or the drop', () => {
  const cases = [
    // events on the area (enter, leave, drop), highlighted after each
    [['enter', 'leave'], [true, false]],
    // entering a part of the area comes before leaving the area itself
    [['enter', 'enter', 'leave', 'leave'], [true, true, true, false]],
    [['enter', 'enter', 'drop'], [true, true, false]],
    // a stray leave (a drag that began inside) never goes below nothing
    [['leave', 'enter', 'leave'], [false, true, false]],
  ];
  for (const [events, highlighted] of cases) {
    const page = makePage({ mode: 'file' });
    const seen = events.map((type) => {
      const zone = byClass(draw(page), 'dropzone');
      const event = { preventDefault() {}, dataTransfer: { files: [] } };
      zone.on[{ enter: 'dragenter', leave: 'dragleave', drop: 'drop' }[type]](event);
      return hasClass('drag-over')(byClass(draw(page), 'dropzone'));
    });
    assert.deepEqual(seen, highlighted, events.join(' '));
  }
  // Leaving the file converter mid-drag leaves no highlight behind.
  const page = makePage({ mode: 'file' });
  byClass(draw(page), 'dropzone').on.dragenter({ preventDefault() {} });
  page.switchMode('text');
  page.switchMode('file');
  assert.ok(!hasClass('drag-over')(byClass(draw(page), 'dropzone')));
});

test('a sideways list is marked at each end beyond which items lie', () => {
  const cases = [
    // scrollLeft, clientWidth, scrollWidth, marked at [start, end]
    [0, 700, 700, [false, false]],
    [0, 700, 1400, [false, true]],
    [300, 700, 1400, [true, true]],
    [700, 700, 1400, [true, false]],
    [699.5, 700, 1400, [true, false]], // a fraction of a pixel short of the end
  ];
  for (const [scrollLeft, clientWidth, scrollWidth, marks] of cases) {
    const attrs = new Set(['data-more-start']);
    const list = {
      scrollLeft,
      clientWidth,
      scrollWidth,
      setAttribute: (name) => attrs.add(name),
      removeAttribute: (name) => attrs.delete(name),
    };
    markStripEnds(list);
    assert.deepEqual([attrs.has('data-more-start'), attrs.has('data-more-end')], marks, `${scrollLeft} ${scrollWidth}`);
  }
});

test('the wheel scrolls the strip sideways only where it overflows and the turn is vertical', () => {
  const cases = [
    // clientWidth, scrollWidth, deltaX, deltaY, deltaMode, scrollLeft after, default prevented
    [700, 1400, 0, 40, 0, 140, true],
    [700, 1400, 0, -3, 1, 10, true], // lines: 30 pixels each
    [700, 1400, 25, 40, 0, 100, false], // a sideways turn scrolls by itself
    [700, 700, 0, 40, 0, 100, false], // the column of wide windows
  ];
  for (const [clientWidth, scrollWidth, deltaX, deltaY, deltaMode, after, prevented] of cases) {
    const list = { clientWidth, scrollWidth, scrollLeft: 100 };
    let stopped = false;
    scrollStripByWheel({ currentTarget: list, deltaX, deltaY, deltaMode, preventDefault: () => (stopped = true) });
    assert.deepEqual([list.scrollLeft, stopped], [after, prevented], `${scrollWidth} ${deltaX} ${deltaY}`);
  }
});

test('a font row keeps its whole name in its title', () => {
  const tree = draw(makePage({ selectedFontId: 'kp1' }));
  const rows = findAll(tree, hasClass('font-row'));
  assert.deepEqual(rows.map((r) => r.attrs.title), FONTS.map((f) => f.name));
  assert.deepEqual(rows.map((r) => textOf(byClass(r, 'font-label'))), FONTS.map((f) => f.name));
});
