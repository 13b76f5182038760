import assert from 'node:assert/strict';
import { test } from 'node:test';

import { h, patchChildren, s } from '../js/vdom.js';
import { FakeDocument } from './helpers.mjs';

function mount() {
  return new FakeDocument().createElement('body');
}

test('props become attributes, styles, handlers and values; false and null leave attributes out', () => {
  const body = mount();
  const onClick = () => {};
  patchChildren(body, [
    h('div', { class: 'a', hidden: false, inert: true, title: null, 'aria-pressed': 'false', style: { 'font-size': '24px' } },
      'text ', h('b', null, 'bold'), 7, null, false, [h('i', null), [h('u', null)]]),
    h('button', { on: { click: onClick }, disabled: true }),
    s('svg', { viewBox: '0 0 20 20' }, s('circle', { r: '5' })),
  ]);
  const [div, button, svg] = body.childNodes;
  assert.deepEqual([...div.attributes], [['class', 'a'], ['inert', ''], ['aria-pressed', 'false']]);
  assert.equal(div.style.props.get('font-size'), '24px');
  assert.deepEqual(div.childNodes.map((n) => n.tagName || n.data), ['text ', 'b', '7', 'i', 'u']);
  assert.equal(button.getAttribute('disabled'), '');
  assert.equal(button.listeners.click.length, 1);
  assert.equal(svg.namespaceURI, 'http://www.w3.org/2000/svg');
  assert.equal(svg.childNodes[0].namespaceURI, 'http://www.w3.org/2000/svg');
});

test('a second patch keeps matching elements and changes only what differs', () => {
  const body = mount();
  const tree = (cls, label, extra) =>
    h('div', { class: cls, title: extra ? 'x' : null, style: extra ? { color: 'red' } : {} }, h('span', null, label));
  patchChildren(body, [tree('one', 'first', true)]);
  const div = body.childNodes[0];
  const span = div.childNodes[0];
  const text = span.childNodes[0];

  patchChildren(body, [tree('two', 'second', false)]);
  assert.equal(body.childNodes[0], div);
  assert.equal(div.childNodes[0], span);
  assert.equal(span.childNodes[0], text);
  assert.equal(text.data, 'second');
  assert.equal(div.getAttribute('class'), 'two');
  assert.equal(div.getAttribute('title'), null);
  assert.equal(div.style.props.has('color'), false);
});

test('a changed tag or key replaces the element; missing children go, new ones come', () => {
  const body = mount();
  patchChildren(body, [h('div', { key: 'text-panel' }), h('p', null), h('p', null), 'tail']);
  const [panel, p1] = body.childNodes;

  patchChildren(body, [h('div', { key: 'file-panel' }), h('p', null)]);
  assert.notEqual(body.childNodes[0], panel);
  assert.equal(body.childNodes[1], p1);
  assert.equal(body.childNodes.length, 2);

  patchChildren(body, [h('div', { key: 'file-panel' }), h('span', null), 'a', h('i', null)]);
  assert.deepEqual(body.childNodes.map((n) => n.tagName || n.data), ['div', 'span', 'a', 'i']);

  patchChildren(body, [h('div', { key: 'file-panel' }), h('span', null), h('b', null), h('i', null)]);
  assert.deepEqual(body.childNodes.map((n) => n.tagName || n.data), ['div', 'span', 'b', 'i']);
});

test('a value is written only when the live value differs', () => {
  const body = mount();
  patchChildren(body, [h('textarea', { value: 'abc' })]);
  const box = body.childNodes[0];
  assert.equal(box.value, 'abc');
  assert.equal(box.valueWrites, 1);

  // The user typed: the state follows the box, and the box is left alone so
  // that its caret and selection stay where they are.
  box._value = 'abcd';
  patchChildren(body, [h('textarea', { value: 'abcd' })]);
  assert.equal(box.valueWrites, 1);

  patchChildren(body, [h('textarea', { value: '' })]);
  assert.equal(box.value, '');
  assert.equal(box.valueWrites, 2);
});

test('a select takes its value after its options exist', () => {
  const body = mount();
  const select = (value, ids) => h('select', { value }, ids.map((id) => h('option', { key: id, value: id }, id)));
  patchChildren(body, [select('zawgyi', ['knu', 'zawgyi'])]);
  assert.equal(body.childNodes[0].value, 'zawgyi');
  patchChildren(body, [select('sbo', ['knu', 'zawgyi', 'sbo'])]);
  assert.equal(body.childNodes[0].value, 'sbo');
});

test('events reach the handler of the latest tree through one listener', () => {
  const body = mount();
  const seen = [];
  patchChildren(body, [h('button', { on: { click: () => seen.push('first') } })]);
  patchChildren(body, [h('button', { on: { click: () => seen.push('second'), focus: () => seen.push('focus') } })]);
  const button = body.childNodes[0];
  button.dispatch('click');
  button.dispatch('focus');
  assert.deepEqual(seen, ['second', 'focus']);
  assert.equal(button.listeners.click.length, 1);

  patchChildren(body, [h('button', null)]);
  button.dispatch('click');
  assert.deepEqual(seen, ['second', 'focus']);
});

test('elements the tree did not make are replaced', () => {
  const body = mount();
  const stray = body.ownerDocument.createElement('div');
  body.appendChild(stray);
  patchChildren(body, [h('div', null)]);
  assert.notEqual(body.childNodes[0], stray);
});

test('a text shown as lines touches only the lines an edit changed', () => {
  const body = mount();
  const box = (lines) => h('div', { lines });
  const shown = (el) => el.childNodes.map((block) => {
    const [content] = block.childNodes;
    return content.tagName === 'br' ? '' : content.data;
  });
  patchChildren(body, [box(['a', '', 'c', 'd'])]);
  const el = body.childNodes[0];
  assert.deepEqual(shown(el), ['a', '', 'c', 'd']);
  const [a, empty, c, d] = el.childNodes;

  const cases = [
    // new lines, blocks that must stay the same objects
    [['a', '', 'cx', 'd'], [a, empty, undefined, d]],
    [['a', 'new', '', 'cx', 'd'], [a, undefined, undefined, undefined, d]],
    [['a', 'd'], [a, d]],
    [['first', 'a', 'd'], [undefined, a, d]],
    [['first', 'a', 'd', 'last'], [undefined, a, d, undefined]],
    [[], []],
    [['x', '', '', 'y'], [undefined, undefined, undefined, undefined]],
  ];
  for (const [lines, same] of cases) {
    const before = new Set(el.childNodes);
    patchChildren(body, [box(lines)]);
    assert.deepEqual(shown(el), lines, JSON.stringify(lines));
    same.forEach((block, i) => {
      if (block) assert.equal(el.childNodes[i], block, `${JSON.stringify(lines)} line ${i}`);
    });
    // Blocks that were not kept on purpose may be reused, never duplicated.
    assert.equal(new Set(el.childNodes).size, lines.length);
    if (lines.length && before.size) assert.ok(el.childNodes.every((b) => b.parentNode === el));
  }
});

test('a check box follows the tree even after the user has clicked it', () => {
  const body = mount();
  patchChildren(body, [h('input', { type: 'checkbox', checked: false })]);
  const box = body.childNodes[0];
  assert.equal(box.checked, false);
  assert.equal(box.attributes.has('checked'), false);
  box.checked = true; // the user's click
  patchChildren(body, [h('input', { type: 'checkbox', checked: false })]);
  assert.equal(box.checked, false);
  patchChildren(body, [h('input', { type: 'checkbox', checked: true })]);
  assert.equal(box.checked, true);
});
