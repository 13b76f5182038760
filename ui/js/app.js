// Start of the page: the state, the native services and the drawing.

import { connectHelp, showHelp, hideHelp } from './help.js';
import { native } from './native.js';
import { Page } from './page.js';
import { watchFontStrip } from './strip.js';
import { patchChildren } from './vdom.js';
import { renderPage } from './view.js';

const page = new Page({
  native,
  // The save bindings are loaded on the first save, not at start.
  saveOutput: async (bytes, contentType, name, sourceId) =>
    (await import('./save.js')).saveOutput(bytes, contentType, name, sourceId),
  chooseSavePath: window.isNativeShell === true
    ? async (name, sourceId) => (await import('./save.js')).chooseSavePath(name, sourceId)
    : null,
  clipboard: navigator.clipboard || null,
  nativeDrops: window.isNativeShell === true,
  // The Help menu's command.
  showHelp: () => showHelp(),
  nativeFiles: window.isNativeShell === true,
});

// Scrolls the output box just enough to show the block of one of its lines,
// and not at all when the line is already in sight.
function keepOutputLineInView(index) {
  const box = document.getElementById('unicode-text');
  const line = box && box.children[index];
  if (!line) return;
  const shown = box.getBoundingClientRect();
  const place = line.getBoundingClientRect();
  const top = shown.top + box.clientTop;
  const bottom = top + box.clientHeight;
  if (place.top < top) box.scrollTop -= top - place.top;
  else if (place.bottom > bottom) box.scrollTop += Math.min(place.bottom - bottom, place.top - top);
}

connectHelp(page);
// The window's Help menu opens the help through these.
window.showHelp = showHelp;
window.hideHelp = hideHelp;
const markFontStrip = watchFontStrip(document);

// The native side asks for the text the page holds when the run ends, so
// that typing just before Quit is kept.
if (window.isNativeShell === true) window.veskoHeldText = () => page.state.legacyText;

let drawn = false;
page.onChange = () => {
  if (!drawn) return;
  patchChildren(document.body, [renderPage(page)]);
  markFontStrip();
  if (page.focusTarget) {
    const target = document.getElementById(page.focusTarget);
    page.focusTarget = null;
    if (target) target.focus();
  }
  if (page.clickTarget) {
    const target = document.getElementById(page.clickTarget);
    page.clickTarget = null;
    if (target) target.click();
  }
  if (page.followLine !== null) {
    keepOutputLineInView(page.followLine);
    page.followLine = null;
  }
};

window.addEventListener('vesko:progress', (event) => page.progressReported(event.detail));
window.addEventListener('vesko:file-dropped', (event) => page.fileDropped(event.detail));
window.addEventListener('vesko:files-dropped', (event) => page.filesDropped(event.detail));
window.addEventListener('vesko:menu', (event) => page.runMenuAction(event.detail.action));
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
