// The page's side of the bridge to the native side: one POST to the ipc:
// scheme per call, with JSON arguments or raw bytes in the body.
//
// Every failure is a rejection with a plain string: the native side's own
// message (a refused or failed command) or one of the two texts below.

const ENDPOINT = 'ipc://localhost/';

export const NOT_AVAILABLE = 'Conversion is not available outside the Vesko Converter app.';
export const NO_ANSWER = 'The converter did not answer.';

// The body always travels as an ArrayBuffer of exactly the bytes to send.
function arrayBufferOf(bytes) {
  if (bytes instanceof ArrayBuffer) return bytes;
  if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength) return bytes.buffer;
  return bytes.slice().buffer;
}

async function send(command, body, contentType, args, textWithHeaders = false) {
  if (globalThis.isNativeShell !== true) throw NOT_AVAILABLE;
  const headers = { 'Content-Type': contentType };
  if (args !== undefined) headers['Vesko-Args'] = encodeURIComponent(JSON.stringify(args));
  let response;
  try {
    response = await fetch(ENDPOINT + encodeURIComponent(command), { method: 'POST', headers, body });
  } catch {
    throw NO_ANSWER;
  }
  if (response.status !== 200) {
    let message;
    try {
      message = await response.text();
    } catch {
      message = '';
    }
    throw message;
  }
  const type = (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
  if (textWithHeaders && type === 'text/plain') return { text: await response.text(), headers: response.headers };
  if (type === 'application/json') return response.json();
  if (type === 'application/octet-stream') return { bytes: await response.arrayBuffer(), headers: response.headers };
  return response.text();
}

// A command with JSON arguments.
export function invoke(command, args = {}) {
  return send(command, arrayBufferOf(new TextEncoder().encode(JSON.stringify(args))), 'application/json');
}

// A command with raw bytes in the body and its other arguments beside them.
export function invokeWithBytes(command, bytes, args) {
  return send(command, arrayBufferOf(bytes), 'application/octet-stream', args);
}

// The same for a command that answers with text and headers: { text, headers }.
export function invokeForText(command, bytes, args) {
  return send(command, arrayBufferOf(bytes), 'application/octet-stream', args, true);
}
