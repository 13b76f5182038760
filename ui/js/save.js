// Saving a result: the native save dialog and write inside the app, a browser
// download on a plain web page. Loaded on the first save.

import { invoke, invokeWithBytes } from './bridge.js';
import { saveFilter } from './state.js';

export const DOWNLOAD_LINK_LIFETIME = 60000;

// Resolves to true when saved, false when the user cancelled the dialog;
// rejects when the dialog or the write failed.
export async function saveOutput(bytes, contentType, suggestedName) {
  if (globalThis.isNativeShell === true) {
    const path = await invoke('plugin:dialog|save', {
      options: { defaultPath: suggestedName, filters: [saveFilter(suggestedName)] },
    });
    if (path === null || path === undefined) return false;
    await invokeWithBytes('plugin:fs|write_file', bytes, { path });
    return true;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: contentType }));
  const link = document.createElement('a');
  link.href = url;
  link.download = suggestedName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_LINK_LIFETIME);
  return true;
}
