// Start of the page: the state, the native services and the drawing.

import { native } from './native.js';
import { Page } from './page.js';
import { patchChildren } from './vdom.js';
import { renderPage } from './view.js';

const page = new Page({
  native,
  // The save bindings are loaded on the first save, not at start.
  saveOutput: async (bytes, contentType, name) => (await import('./save.js')).saveOutput(bytes, contentType, name),
  clipboard: navigator.clipboard || null,
});

let drawn = false;
page.onChange = () => {
  if (drawn) patchChildren(document.body, [renderPage(page)]);
};

window.addEventListener('vesko:progress', (event) => page.progressReported(event.detail));
window.addEventListener('vesko:file-dropped', (event) => page.fileDropped(event.detail));
// Files let go outside the drop zone are refused, so that the web view never
// opens them in place of the page; dragged text still reaches the legacy box.
function refuseFileDrop(event) {
  const carriesFiles = event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
  if (!carriesFiles || event.target.closest?.('.dropzone')) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'none';
}
window.addEventListener('dragover', refuseFileDrop);
window.addEventListener('drop', refuseFileDrop);

page.loadFonts().then(() => {
  drawn = true;
  page.changed();
});
