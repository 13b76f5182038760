import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import { invoke, NO_ANSWER, NOT_AVAILABLE } from '../js/bridge.js';
import { native } from '../js/native.js';
import { DOWNLOAD_LINK_LIFETIME, saveOutput } from '../js/save.js';

// Every request the page sends, and the answers the native side gives.
let requests;
let answers;

beforeEach(() => {
  requests = [];
  answers = [];
  globalThis.isNativeShell = true;
  globalThis.fetch = async (url, init) => {
    requests.push({ url, ...init });
    const answer = answers.shift();
    if (answer instanceof Error) throw answer;
    return answer;
  };
});

afterEach(() => {
  delete globalThis.isNativeShell;
  delete globalThis.fetch;
});

const json = (value) => new Response(JSON.stringify(value), { status: 200, headers: { 'Content-Type': 'application/json' } });
const text = (value, status = 200) => new Response(value, { status, headers: { 'Content-Type': 'text/plain;charset=utf-8' } });
const bytes = (value, headers = {}) =>
  new Response(new Uint8Array(value), { status: 200, headers: { 'Content-Type': 'application/octet-stream', ...headers } });

const bodyText = (request) => new TextDecoder().decode(request.body);
const args = (request) => JSON.parse(decodeURIComponent(request.headers['Vesko-Args']));

test('a call is one POST to ipc://localhost/ with the command percent-encoded and an ArrayBuffer body', async () => {
  const registry = { version: '7.8.9', fonts: [{ id: 'knu', name: 'KNU', displayFont: 'KarenKBC Unicode' }] };
  answers.push(json(registry));
  assert.deepEqual(await native.registry(), registry);
  const [request] = requests;
  assert.equal(request.url, 'ipc://localhost/vesko%7Cfonts');
  assert.equal(request.method, 'POST');
  assert.equal(request.headers['Content-Type'], 'application/json');
  assert.ok(request.body instanceof ArrayBuffer);
  assert.equal(bodyText(request), '{}');
});

const hinted = (value, hint) =>
  new Response(value, { status: 200, headers: { 'Content-Type': 'text/plain;charset=utf-8', ...hint } });

test('text to convert travels as UTF-8 bytes with the font beside it; the answer is text and a hint', async () => {
  answers.push(text('ကြ'));
  assert.deepEqual(await native.convertText('ju 😀', 'knu'), { text: 'ကြ', hint: null });
  const [request] = requests;
  assert.equal(request.url, 'ipc://localhost/vesko%7Cconvert_text');
  assert.equal(request.headers['Content-Type'], 'application/octet-stream');
  assert.deepEqual(args(request), { font: 'knu', fixOrder: false });
  assert.ok(request.body instanceof ArrayBuffer);
  assert.equal(bodyText(request), 'ju 😀');

  const message = 'This text looks like Zawgyi: choose Zawgyi.';
  answers.push(
    hinted('ျမန္မာ', { 'Vesko-Hint': 'zawgyi', 'Vesko-Hint-Message': encodeURIComponent(message), 'Vesko-Hint-Font': 'zawgyi' }),
  );
  assert.deepEqual(await native.convertText('ျမန္မာ', 'knu', true), {
    text: 'ျမန္မာ',
    hint: { kind: 'zawgyi', message, fontId: 'zawgyi' },
  });
  assert.deepEqual(args(requests[1]), { font: 'knu', fixOrder: true });
});

test('a document travels as its own bytes and comes back with its type and percent-encoded name', async () => {
  answers.push(bytes([1, 2, 3], { 'Vesko-Content-Type': 'application/x-test', 'Vesko-Output-Name': encodeURIComponent('ရိပ် report-unicode.docx') }));
  const input = new Uint8Array([9, 8, 7, 6]).buffer;
  const result = await native.convertDocument(input, 'ရိပ် report.docx', 'zawgyi', 7);
  assert.deepEqual(args(requests[0]), { name: 'ရိပ် report.docx', font: 'zawgyi', job: 7, fixOrder: false, keepOtherFonts: false });
  assert.equal(result.hint, null);
  assert.equal(requests[0].body, input);
  assert.deepEqual([...new Uint8Array(result.bytes)], [1, 2, 3]);
  assert.equal(result.contentType, 'application/x-test');
  assert.equal(result.outputName, 'ရိပ် report-unicode.docx');

  answers.push(bytes([5]));
  assert.deepEqual([...new Uint8Array(await native.readDroppedFile(3))], [5]);
  assert.equal(requests[1].url, 'ipc://localhost/vesko%7Cread_dropped_file');
  assert.equal(bodyText(requests[1]), '{"id":3}');
});

test('a refusal or failure rejects with the native side\'s text; no answer and no shell have their own', async () => {
  answers.push(text('This file is empty.', 400));
  await assert.rejects(native.validateFile('notes.txt', 0), (e) => e === 'This file is empty.');
  assert.equal(bodyText(requests[0]), '{"name":"notes.txt","size":0}');

  answers.push(text('The command is not allowed.', 403));
  await assert.rejects(invoke('plugin:fs|read_file', {}), (e) => e === 'The command is not allowed.');

  answers.push(new TypeError('Load failed'));
  await assert.rejects(native.registry(), (e) => e === NO_ANSWER);

  globalThis.isNativeShell = false;
  await assert.rejects(native.registry(), (e) => e === NOT_AVAILABLE);
  assert.equal(requests.length, 3);

  answers.push(json(null));
  globalThis.isNativeShell = true;
  assert.equal(await native.validateFile('notes.txt', 3), null);
});

test('in the app, saving asks the dialog with one filter and writes every byte to the chosen path', async () => {
  answers.push(json('/home/me/Documents/ရိပ်/REPORT-unicode.DOCX'), text(''));
  const data = new Uint8Array([1, 2, 3, 4]).subarray(1, 3);
  assert.equal(await saveOutput(data, 'application/x-test', 'REPORT-unicode.DOCX'), '/home/me/Documents/ရိပ်/REPORT-unicode.DOCX');
  assert.equal(requests[0].url, 'ipc://localhost/plugin%3Adialog%7Csave');
  assert.deepEqual(JSON.parse(bodyText(requests[0])), {
    options: { defaultPath: 'REPORT-unicode.DOCX', filters: [{ name: 'DOCX', extensions: ['DOCX'] }] },
  });
  assert.equal(requests[1].url, 'ipc://localhost/plugin%3Afs%7Cwrite_file');
  assert.deepEqual(args(requests[1]), { path: '/home/me/Documents/ရိပ်/REPORT-unicode.DOCX' });
  assert.deepEqual([...new Uint8Array(requests[1].body)], [2, 3]);
});

test('a cancelled dialog writes nothing; a failed dialog or write rejects', async () => {
  answers.push(json(null));
  assert.equal(await saveOutput(new Uint8Array([1]), 'text/plain;charset=utf-8', 'vesko-unicode.txt'), false);
  assert.equal(requests.length, 1);

  answers.push(json('/home/me/x.txt'), text('Writing failed.', 400));
  await assert.rejects(saveOutput(new Uint8Array([1]), 'text/plain;charset=utf-8', 'vesko-unicode.txt'));
  answers.push(text('The dialog failed.', 400));
  await assert.rejects(saveOutput(new Uint8Array([1]), 'text/plain;charset=utf-8', 'vesko-unicode.txt'));
});

test('on a plain web page saving is a download of the data under the suggested name', async () => {
  delete globalThis.isNativeShell;
  const clicked = [];
  globalThis.document = {
    createElement: () => ({ click() { clicked.push({ href: this.href, download: this.download }); } }),
  };
  const timers = [];
  const revoked = [];
  const { setTimeout: realSetTimeout } = globalThis;
  const realRevoke = URL.revokeObjectURL;
  globalThis.setTimeout = (callback, delay) => timers.push({ callback, delay });
  URL.revokeObjectURL = (url) => revoked.push(url);
  try {
    assert.equal(await saveOutput(new TextEncoder().encode('ကြ'), 'text/plain;charset=utf-8', 'vesko-unicode.txt'), true);
    assert.equal(clicked.length, 1);
    assert.equal(clicked[0].download, 'vesko-unicode.txt');
    assert.match(clicked[0].href, /^blob:/);
    assert.equal(requests.length, 0);
    assert.deepEqual(timers.map((t) => t.delay), [DOWNLOAD_LINK_LIFETIME]);
    assert.deepEqual(revoked, []);
    timers[0].callback();
    assert.deepEqual(revoked, [clicked[0].href]);
  } finally {
    globalThis.setTimeout = realSetTimeout;
    URL.revokeObjectURL = realRevoke;
    delete globalThis.document;
  }
});
