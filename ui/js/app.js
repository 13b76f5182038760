// Start of the page: the state, the native services and the drawing.

import { native } from './native.js';
import { Page } from './page.js';
import { patchChildren } from './vdom.js';
import { renderPage } from './view.js';

const page = new Page({
  native,
  // The save bindings are loaded on the first save, not at start.
  saveOutput: async (bytes, contentType, name, sourceId) =>
    (await import('./save.js')).saveOutput(bytes, contentType, name, sourceId),
  clipboard: navigator.clipboard || null,
  nativeDrops: window.isNativeShell === true,
  nativeFiles: window.isNativeShell === true,
});

// The native side asks for the text the page holds when the run ends, so
// that typing just before Quit is kept.
if (window.isNativeShell === true) window.veskoHeldText = () => page.state.legacyText;

let drawn = false;
page.onChange = () => {
  if (!drawn) return;
  patchChildren(document.body, [renderPage(page)]);
  if (page.focusTarget) {
    const target = document.getElementById(page.focusTarget);
    page.focusTarget = null;
    if (target) target.focus();
  }
};

window.addEventListener('vesko:progress', (event) => page.progressReported(event.detail));
window.addEventListener('vesko:file-dropped', (event) => page.fileDropped(event.detail));
// A file let go on a text box must not land in it as text; dragged text still
// drops into the legacy box.
window.addEventListener('drop', (event) => {
  if (event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files')) event.preventDefault();
});

// Select all while the output box has the focus selects its text only, as in
// a text field (the box is not one: see view.js).
document.addEventListener('selectstart', (event) => {
  const box = document.getElementById('unicode-text');
  if (!box || document.activeElement !== box || box.contains(event.target)) return;
  event.preventDefault();
  getSelection().selectAllChildren(box);
});

page.loadFonts().then(() => {
  drawn = true;
  page.changed();
});
