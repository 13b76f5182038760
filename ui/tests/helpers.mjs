// Shared helpers of the page's unit tests: queries over element trees, a
// small document for patching, and controllable promises.

// ---- Element trees (vdom.js) ----

export function findAll(tree, predicate, out = []) {
  if (typeof tree !== 'object' || tree === null) return out;
  if (predicate(tree)) out.push(tree);
  for (const child of tree.children) findAll(child, predicate, out);
  return out;
}

export function find(tree, predicate) {
  return findAll(tree, predicate)[0];
}

export const hasClass = (name) => (n) => (n.attrs.class || '').split(' ').includes(name);
export const byClass = (tree, name) => find(tree, hasClass(name));
export const byId = (tree, id) => find(tree, (n) => n.attrs.id === id);
export const byTag = (tree, tag) => findAll(tree, (n) => n.tag === tag);

// All text under a node; with `spoken`, without the parts hidden from
// assistive technology (what a screen reader reads).
export function textOf(node, spoken = false) {
  if (typeof node === 'string') return node;
  if (spoken && node.attrs['aria-hidden'] === 'true') return '';
  return node.children.map((child) => textOf(child, spoken)).join('');
}

export const isDisabled = (node) => 'disabled' in node.attrs;

// ---- A small document, enough for patchChildren ----

class FakeNode {
  constructor(doc) {
    this.ownerDocument = doc;
    this.parentNode = null;
    this.childNodes = [];
  }
}

class FakeText extends FakeNode {
  constructor(doc, data) {
    super(doc);
    this.nodeType = 3;
    this.data = data;
  }
}

class FakeElement extends FakeNode {
  constructor(doc, tag, ns = null) {
    super(doc);
    this.nodeType = 1;
    this.tagName = tag;
    this.namespaceURI = ns;
    this.attributes = new Map();
    this.listeners = {};
    this.valueWrites = 0;
    this._value = '';
    const props = new Map();
    this.style = {
      props,
      setProperty: (name, value) => props.set(name, value),
      removeProperty: (name) => props.delete(name),
    };
  }

  get value() {
    return this._value;
  }

  set value(v) {
    this.valueWrites++;
    if (this.tagName === 'select') {
      // A select takes only the value of one of its options.
      const option = this.childNodes.find((o) => o.value === v);
      this._value = option ? v : '';
    } else {
      this._value = String(v);
    }
  }

  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  addEventListener(type, listener) {
    (this.listeners[type] ||= []).push(listener);
  }
  dispatch(type, event = {}) {
    for (const listener of this.listeners[type] || []) listener({ target: this, currentTarget: this, ...event });
  }
  appendChild(child) {
    return this.insertBefore(child, null);
  }
  insertBefore(child, next) {
    child.parentNode = this;
    const i = next === null ? this.childNodes.length : this.childNodes.indexOf(next);
    this.childNodes.splice(i, 0, child);
    return child;
  }
  replaceChildren(...children) {
    for (const child of this.childNodes) child.parentNode = null;
    this.childNodes = [];
    for (const child of children) this.appendChild(child);
  }
  replaceChild(child, old) {
    const i = this.childNodes.indexOf(old);
    this.childNodes[i] = child;
    child.parentNode = this;
    old.parentNode = null;
    return old;
  }
  removeChild(child) {
    this.childNodes.splice(this.childNodes.indexOf(child), 1);
    child.parentNode = null;
    return child;
  }
}

export class FakeDocument {
  createElement(tag) {
    return new FakeElement(this, tag);
  }
  createElementNS(ns, tag) {
    return new FakeElement(this, tag, ns);
  }
  createTextNode(data) {
    return new FakeText(this, data);
  }
}

// ---- Promises settled by the test ----

export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise callback run.
export function settle() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// A stand-in for the native side whose every call waits until the test
// answers it: calls[command] lists { args, resolve, reject } in call order.
export function fakeNative(fonts, version = VERSION) {
  const calls = {};
  const call = (command) => (...args) => {
    const d = deferred();
    (calls[command] ||= []).push({ args, resolve: d.resolve, reject: d.reject });
    return d.promise;
  };
  const native = {
    registry: () => Promise.resolve({ version, fonts }),
    convertText: call('convertText'),
    validateFile: call('validateFile'),
    convertDocument: call('convertDocument'),
    scanDocument: call('scanDocument'),
    readDroppedFile: call('readDroppedFile'),
  };
  return { native, calls };
}

// A version as the native side reports it; the page shows whatever it is given.
export const VERSION = '7.8.9';

// The registry as the native side reports it.
export const FONTS = [
  ['knu', 'KNU', 'KarenKBC Unicode'],
  ['newkaren', 'NewKaren', 'KarenKBC Unicode'],
  ['sawkanyaw', 'Saw Kanyaw', 'KarenKBC Unicode'],
  ['sawcfcr', 'Sawcfcr', 'KarenKBC Unicode'],
  ['ydn', 'YDN_pkn', 'KarenKBC Unicode'],
  ['kbts', 'KBTS', 'KarenKBC Unicode'],
  ['sawmu', 'Sawmu', 'KarenKBC Unicode'],
  ['sbo', 'Sbo', 'KarenKBC Unicode'],
  ['zwekabin', 'Zwekabin', 'KarenKBC Unicode'],
  ['kp1', 'Kp1 (East Poe Karen)', 'Kawthoolei 1.2'],
  ['wininnwa', 'WinInnwa', 'Kawthoolei 1.2'],
  ['wwinburmese', 'Wwin_Burmese', 'Kawthoolei 1.2'],
  ['zawgyi', 'Zawgyi', 'Kawthoolei 1.2'],
  ['karenkbc', 'KarenKBC', 'KarenKBC Unicode'],
].map(([id, name, displayFont]) => ({ id, name, displayFont }));
