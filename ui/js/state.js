// The page state and the pure rules that read it.

export const TEXT_SIZE_MIN = 16;
export const TEXT_SIZE_MAX = 40;

// Everything the page shows follows from these values. In the app the font,
// the text size and the legacy text are kept for the next run (page.js).
export function createPageState() {
  return {
    filterText: '',
    sidebarOpen: true,
    textSize: 24,
    selectedFontId: 'knu',
    mode: 'text',
    legacyText: '',
    fixOrder: false, // repair the vowel order after the conversion
    textHint: null, // the native side's hint about the text: { kind, message, fontId }
    fileHint: null, // and about the last converted file
    dismissedHint: '', // the kind of hint the user closed, hidden until another shows
    chosenFile: null, // { name, size, read() → Promise<ArrayBuffer> }
    fileFonts: null, // the fonts that carry the chosen file's text: [{ name, id, characters }]
    keepOtherFonts: false, // convert only the text set in the selected font
    busy: false,
    progress: 0,
    statusMessage: '',
    errorMessage: '',
    savedFile: null, // the file the app wrote last: { path, message }
    // Several files converted into one folder (batchEntries): { entries,
    // running, cancelling }, or null while one file at a time is converted.
    batch: null,
  };
}

// The fonts whose display name contains the filter text, in registry order.
// Case is folded with the locale-independent Unicode mapping; the filter is
// used as typed (no trimming) and ids are not searched.
export function fontsPassingFilter(fonts, filterText) {
  const needle = filterText.toLowerCase();
  return fonts.filter((font) => font.name.toLowerCase().includes(needle));
}

export function findFont(fonts, id) {
  return fonts.find((font) => font.id === id);
}

// Both boxes hold line breaks as single LF characters.
export function normalizeLineBreaks(text) {
  return text.replace(/\r\n?/g, '\n');
}

// Unicode code points: a surrogate pair counts once, anything else (a lone
// surrogate included) as one per code unit.
export function countCodePoints(text) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    count++;
  }
  return count;
}

const numberFormats = new Map();

// "1,234 characters" in an English locale; never a singular form.
export function characterCount(text, locale) {
  let format = numberFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
    numberFormats.set(locale, format);
  }
  return format.format(countCodePoints(text)) + ' characters';
}

// Bytes as kilobytes with one decimal and a full stop, without grouping.
export function kilobytes(size) {
  return (size / 1024).toFixed(1);
}

// What the status line shows and in which role.
export function statusLine(state) {
  if (state.errorMessage !== '') return { text: state.errorMessage, role: 'alert' };
  return { text: state.statusMessage, role: 'status' };
}

// The path of the saved file the status line offers to show, while the line
// still holds the message of that save; else null.
export function savedFileShown(state) {
  const saved = state.savedFile;
  if (!saved || state.errorMessage !== '' || state.statusMessage !== saved.message) return null;
  return saved.path;
}

// A save's message with the file's name and its folder's name put in:
// "Converted and saved report-unicode.docx in reports.".
export function savedMessage(template, path) {
  const slash = path.lastIndexOf('/');
  const name = path.slice(slash + 1);
  const folderPath = path.slice(0, slash);
  const folder = folderPath.slice(folderPath.lastIndexOf('/') + 1) || '/';
  // One pass with a function, so that a "$" or a "{folder}" in a name is
  // taken as it is.
  return template.replace(/\{(name|folder)\}/g, (_, part) => (part === 'name' ? name : folder));
}

// The single file-type filter of the save dialog: named after the name's
// extension in upper case, listing it as written.
export function saveFilter(suggestedName) {
  const dot = suggestedName.lastIndexOf('.');
  const extension = dot === -1 ? suggestedName : suggestedName.slice(dot + 1);
  return { name: extension.toUpperCase(), extensions: [extension] };
}

// The message a failure carries: the native side rejects with a plain string,
// the platform with an Error. An empty result means the failure has none.
export function messageOf(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return '';
}

// The hint to show beside the source font for the current mode, or null.
export function visibleHint(state) {
  const hint = state.mode === 'text' ? state.textHint : state.fileHint;
  if (!hint || hint.kind === state.dismissedHint) return null;
  if (state.mode === 'text' && state.legacyText === '') return null;
  return hint;
}

// "KNU: 12,345 characters · Times New Roman: 2,101 characters".
export function fontsSummary(fonts, locale) {
  let format = numberFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
    numberFormats.set(locale, format);
  }
  return fonts.map((font) => `${font.name}: ${format.format(font.characters)} characters`).join(' · ');
}

// Whether a file's name says it is a text file, which names no fonts.
export function isTextFile(name) {
  return name.toLowerCase().endsWith('.txt');
}

// The number of lines of a text whose line breaks are LF.
export function lineCount(text) {
  let count = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count++;
  return count;
}

// The line of the output that shows a line of the legacy text: the same line
// when both have as many lines (a conversion keeps every line break), else
// the line at the same fraction of the text.
export function outputLineFor(legacyLine, legacyLines, outputLines) {
  if (outputLines === legacyLines) return legacyLine;
  if (legacyLines <= 1) return 0;
  return Math.min(outputLines - 1, Math.round((legacyLine * (outputLines - 1)) / (legacyLines - 1)));
}

// The font that a key moves to from the current one in the shown list (Up,
// Down, Home, End), or null when the key does not move or there is nowhere to
// go. From a font not in the list, the first key moves into it.
export function fontAfterKey(fonts, currentId, key) {
  if (fonts.length === 0) return null;
  const at = fonts.findIndex((font) => font.id === currentId);
  let next;
  if (key === 'Home') next = 0;
  else if (key === 'End') next = fonts.length - 1;
  else if (key === 'ArrowDown') next = at === -1 ? 0 : Math.min(at + 1, fonts.length - 1);
  else if (key === 'ArrowUp') next = at === -1 ? fonts.length - 1 : Math.max(at - 1, 0);
  else return null;
  return next === at ? null : fonts[next].id;
}

// The element ids of controls the page moves the focus to.
export const FILTER_ID = 'font-filter';
export const DROPZONE_ID = 'file-dropzone';

// The element id of a font's row in the sidebar.
export function fontRowId(fontId) {
  return 'font-row-' + fontId;
}

// ---- Several files at once ----

export const BATCH_SKIPPED_TYPE = 'Not a Word, Excel, PowerPoint, or TXT file.';
export const BATCH_KEPT = 'A file of this name was kept.';

// Whether the converter takes a file of this name at all.
export function isConvertibleName(name) {
  return /\.(txt|docx|pptx|xlsx)$/i.test(name);
}

// The entries of the file list for files the native side announced:
// [{ id, name, size, folder }] (folder: where the file lies below a dropped
// folder, '' for none). A file the converter does not take is skipped at
// once; the rest wait for Convert all.
export function batchEntries(files) {
  return files.map(({ id, name, size, folder }) => {
    const convertible = isConvertibleName(name);
    return {
      id,
      name,
      size,
      folder: folder || '',
      status: convertible ? 'waiting' : 'skipped',
      font: '', // the legacy font found in it, once its fonts are read
      percent: 0,
      message: convertible ? '' : BATCH_SKIPPED_TYPE,
    };
  });
}

// The name a list row shows: below its dropped folder when it has one.
export function entryLabel(entry) {
  return entry.folder ? `${entry.folder}/${entry.name}` : entry.name;
}

// The state of a list row in words.
export function entryStatus(entry) {
  switch (entry.status) {
    case 'waiting':
      return 'Waiting';
    case 'converting':
      return `Converting… ${entry.percent}%`;
    case 'done':
      return 'Converted';
    case 'failed':
      return `Failed: ${entry.message}`;
    default:
      return `Skipped: ${entry.message}`;
  }
}

// The list's total line: "3 files · 2 converted · 1 failed"; counts of none
// are left out.
export function batchSummary(entries) {
  const count = (status) => entries.filter((entry) => entry.status === status).length;
  const parts = [`${entries.length} ${entries.length === 1 ? 'file' : 'files'}`];
  for (const [status, word] of [
    ['done', 'converted'],
    ['failed', 'failed'],
    ['skipped', 'skipped'],
    ['waiting', 'waiting'],
  ]) {
    const n = count(status);
    if (n > 0) parts.push(`${n} ${word}`);
  }
  return parts.join(' · ');
}

// The index of the next file to convert, or -1 when none waits.
export function nextWaiting(entries) {
  return entries.findIndex((entry) => entry.status === 'waiting');
}
