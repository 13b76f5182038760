// Saving a result: the native save dialog and write inside the app, a browser
// download on a plain web page. Loaded on the first save.

import { invoke, invokeWithBytes } from './bridge.js';
import { saveFilter } from './state.js';

export const DOWNLOAD_LINK_LIFETIME = 60000;

// Resolves to the path written in the app (true after a browser download),
// false when the user cancelled the dialog; rejects when the dialog or the
// write failed. A converted file passes the id of the file it came from (null
// when the native side does not know it), so that the dialog opens beside it;
// a text passes none.
export async function saveOutput(bytes, contentType, suggestedName, sourceId) {
  if (globalThis.isNativeShell === true) {
    const options = { defaultPath: suggestedName, filters: [saveFilter(suggestedName)] };
    if (sourceId !== undefined) options.sourceId = sourceId;
    const path = await invoke('plugin:dialog|save', { options });
    if (path === null || path === undefined) return false;
    await invokeWithBytes('plugin:fs|write_file', bytes, { path });
    return path;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: contentType }));
  const link = document.createElement('a');
  link.href = url;
  link.download = suggestedName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_LINK_LIFETIME);
  return true;
}

// The save dialog for the converted copy of a file the native side knows by
// id: it opens beside the file and suggests the copy's name itself. Resolves
// to the chosen path, or null when cancelled.
export async function chooseSavePath(name, sourceId) {
  const path = await invoke('plugin:dialog|save', { options: { filters: [saveFilter(name)], sourceId } });
  return path === undefined ? null : path;
}
