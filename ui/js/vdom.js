// A small element tree for rendering the page from its state.
//
// The view builds a fresh tree of plain objects on every change;
// `patchChildren` then brings the document in line with it, reusing every
// element whose tag and key still match. Reuse matters: the legacy box keeps
// its caret, selection and focus while the user types, and nothing is rebuilt
// that did not change.

const SVG_NS = 'http://www.w3.org/2000/svg';

function flatten(children, out) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) flatten(child, out);
    else out.push(typeof child === 'object' ? child : String(child));
  }
  return out;
}

function node(ns, tag, props, children) {
  const vnode = {
    tag,
    ns,
    key: undefined,
    attrs: {},
    style: {},
    on: {},
    value: undefined,
    checked: undefined,
    lines: undefined,
    children: flatten(children, []),
  };
  for (const [name, v] of Object.entries(props || {})) {
    if (name === 'key') vnode.key = v;
    else if (name === 'lines') vnode.lines = v;
    else if (name === 'on') vnode.on = v;
    else if (name === 'style') vnode.style = v;
    else if (name === 'value') vnode.value = v;
    else if (name === 'checked') vnode.checked = v === true;
    else if (v === true) vnode.attrs[name] = '';
    else if (v !== false && v !== null && v !== undefined) vnode.attrs[name] = String(v);
  }
  return vnode;
}

// An HTML element. Props: `key`, `on` (event type → handler), `style`
// (CSS property → value), `value` (the live value of a form control),
// `checked` (the live state of a check box), `lines`
// (a text shown as one block per line, in place of children); every other
// prop is an attribute, present when true or a string, absent when false,
// null or undefined. Text children are strings.
export function h(tag, props, ...children) {
  return node(null, tag, props, children);
}

// An SVG element (children are built with `s` as well).
export function s(tag, props, ...children) {
  return node(SVG_NS, tag, props, children);
}

function sameKind(el, vnode) {
  if (typeof vnode === 'string') return el.nodeType === 3;
  const old = el.__vnode;
  return old !== undefined && old.tag === vnode.tag && old.ns === vnode.ns && old.key === vnode.key;
}

function create(doc, vnode) {
  if (typeof vnode === 'string') return doc.createTextNode(vnode);
  const el = vnode.ns ? doc.createElementNS(vnode.ns, vnode.tag) : doc.createElement(vnode.tag);
  el.__listeners = {};
  update(el, { attrs: {}, style: {}, on: {} }, vnode);
  return el;
}

function update(el, old, vnode) {
  for (const name of Object.keys(old.attrs)) {
    if (!(name in vnode.attrs)) el.removeAttribute(name);
  }
  for (const [name, v] of Object.entries(vnode.attrs)) {
    if (old.attrs[name] !== v) el.setAttribute(name, v);
  }
  for (const name of Object.keys(old.style)) {
    if (!(name in vnode.style)) el.style.removeProperty(name);
  }
  for (const [name, v] of Object.entries(vnode.style)) {
    if (old.style[name] !== v) el.style.setProperty(name, v);
  }
  // One listener per event type calls whichever handler the latest tree holds.
  el.__handlers = vnode.on;
  for (const type of Object.keys(vnode.on)) {
    if (!el.__listeners[type]) {
      el.__listeners[type] = (event) => {
        const handler = el.__handlers[type];
        if (handler) handler(event);
      };
      el.addEventListener(type, el.__listeners[type]);
    }
  }
  if (vnode.lines) patchLines(el, vnode.lines);
  else patchChildren(el, vnode.children);
  // The value is compared with the element's live value, not the last tree:
  // the user edits it in between. Options must exist before a select takes it.
  if (vnode.value !== undefined && el.value !== vnode.value) el.value = vnode.value;
  if (vnode.checked !== undefined && el.checked !== vnode.checked) el.checked = vnode.checked;
  el.__vnode = vnode;
}

// Makes the children of `parent` match the list of tree nodes.
export function patchChildren(parent, vnodes) {
  const doc = parent.ownerDocument;
  const existing = Array.from(parent.childNodes);
  vnodes.forEach((vnode, i) => {
    const el = existing[i];
    if (el && sameKind(el, vnode)) {
      if (typeof vnode === 'string') {
        if (el.data !== vnode) el.data = vnode;
      } else {
        update(el, el.__vnode, vnode);
      }
    } else if (el) {
      parent.replaceChild(create(doc, vnode), el);
    } else {
      parent.appendChild(create(doc, vnode));
    }
  });
  for (let i = vnodes.length; i < existing.length; i++) parent.removeChild(existing[i]);
}

function setLine(doc, block, line) {
  if (line === '') block.replaceChildren(doc.createElement('br'));
  else block.replaceChildren(doc.createTextNode(line));
}

// Shows a long text as one block per line. Only the lines between the
// unchanged start and the unchanged end are touched, so an edit costs the
// layout of the lines it changed, not of the whole text.
function patchLines(el, lines) {
  const doc = el.ownerDocument;
  const old = el.__lines || [];
  let start = 0;
  while (start < old.length && start < lines.length && old[start] === lines[start]) start++;
  let oldEnd = old.length;
  let newEnd = lines.length;
  while (oldEnd > start && newEnd > start && old[oldEnd - 1] === lines[newEnd - 1]) {
    oldEnd--;
    newEnd--;
  }
  const blocks = Array.from(el.childNodes).slice(start, oldEnd);
  const kept = Math.min(blocks.length, newEnd - start);
  for (let i = 0; i < kept; i++) setLine(doc, blocks[i], lines[start + i]);
  for (let i = kept; i < blocks.length; i++) el.removeChild(blocks[i]);
  const next = el.childNodes[start + kept] || null;
  for (let i = start + kept; i < newEnd; i++) {
    const block = doc.createElement('div');
    setLine(doc, block, lines[i]);
    el.insertBefore(block, next);
  }
  el.__lines = lines;
}
