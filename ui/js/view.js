// The page drawn from its state: a pure function from the page to an element
// tree (see vdom.js). Nothing here keeps state of its own.

import { renderHelp, showHelp } from './help.js';
import { scrollStripByWheel } from './strip.js';
import { h, s } from './vdom.js';
import {
  batchSummary,
  characterCount,
  DROPZONE_ID,
  entryLabel,
  entryStatus,
  FILTER_ID,
  fontRowId,
  fontsPassingFilter,
  fontsSummary,
  isTextFile,
  kilobytes,
  nextWaiting,
  savedFileShown,
  statusLine,
  TEXT_SIZE_MAX,
  TEXT_SIZE_MIN,
  visibleHint,
} from './state.js';

const FILE_FORMATS = [
  { symbol: 'W', name: 'Word', extension: '.docx' },
  { symbol: 'X', name: 'Excel', extension: '.xlsx' },
  { symbol: 'P', name: 'PowerPoint', extension: '.pptx' },
  { symbol: 'T', name: 'Text', extension: '.txt' },
];

// What a conversion does, by mode: all text, or only the selected font's.
const FILE_NOTE_ALL =
  'All text in the file is processed using the selected source font. ' +
  'For ASCII legacy fonts, this also changes English text. ';
const fileNoteKept = (name) =>
  `Only text set in ${name} is converted; English and text in other fonts keep their text and formatting. `;
const FILE_NOTE =
  'The output keeps the original file format. ' +
  'Word and PowerPoint formatting is retained where possible; Excel formulas are left intact. ' +
  'PowerPoint images and embedded workbooks are not converted. ' +
  'TXT files must use UTF-8 encoding.';

const hidden = { 'aria-hidden': 'true' };

function icon(size, children) {
  return s('svg', { viewBox: `0 0 ${size} ${size}`, 'aria-hidden': 'true', focusable: 'false' }, children);
}

function sidebar(page) {
  const { state } = page;
  const fonts = fontsPassingFilter(page.fonts, state.filterText);
  // One row is in the Tab order: the selected font's, or the first when the
  // filter hides it; the arrow keys move between rows.
  const tabStop = fonts.some((font) => font.id === state.selectedFontId)
    ? state.selectedFontId
    : fonts.length > 0 && fonts[0].id;
  return h(
    'aside',
    { class: 'sidebar', 'aria-label': 'Legacy fonts', inert: !state.sidebarOpen || page.helpOpen },
    h(
      'div',
      { class: 'sidebar-title' },
      h('img', { src: '/vesko-icon.svg', alt: '', width: '38', height: '38' }),
      h('span', { class: 'brand' }, 'Vesko ', h('strong', null, 'Converter')),
    ),
    h(
      'label',
      { class: 'font-search' },
      icon(20, [s('circle', { cx: '8.5', cy: '8.5', r: '5.5' }), s('path', { d: 'm13 13 4 4' })]),
      h('input', {
        type: 'text',
        id: FILTER_ID,
        'aria-label': 'Filter fonts',
        placeholder: 'Filter fonts',
        spellcheck: 'false',
        autocomplete: 'off',
        value: state.filterText,
        on: {
          input: (e) => page.setFilter(e.target.value),
          keydown: (e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              page.pickFirstMatch();
            } else if (e.key === 'Escape' && state.filterText !== '') {
              e.preventDefault();
              page.setFilter('');
            }
          },
        },
      }),
    ),
    h('div', { class: 'sidebar-label' }, 'Legacy fonts'),
    h(
      'nav',
      { class: 'font-list', 'aria-label': 'Font library', on: { wheel: scrollStripByWheel } },
      fonts.length === 0
        ? h('p', { class: 'no-results' }, 'No matching fonts')
        : fonts.map((font) => {
            const selected = font.id === state.selectedFontId;
            return h(
              'button',
              {
                key: font.id,
                type: 'button',
                id: fontRowId(font.id),
                class: selected ? 'font-row selected' : 'font-row',
                'aria-pressed': selected ? 'true' : 'false',
                tabindex: font.id === tabStop ? '0' : '-1',
                // The whole name, where a narrow row cuts it short.
                title: font.name,
                disabled: state.busy,
                on: {
                  click: () => page.chooseFont(font.id),
                  keydown: (e) => {
                    if (!e.altKey && !e.ctrlKey && !e.metaKey && page.moveInFontList(e.key)) e.preventDefault();
                  },
                },
              },
              h('span', { class: 'font-symbol', ...hidden }, 'Aa'),
              h('span', { class: 'font-label' }, font.name),
              selected && h('span', { class: 'font-check', ...hidden }, '✓'),
            );
          }),
    ),
    h(
      'div',
      { class: 'sidebar-footer' },
      h('div', null, h('span', { class: 'offline-dot', ...hidden }), 'Private and offline'),
      h('p', null, 'Your text never leaves this computer: everything is converted on your device.'),
      // The native side reports the version with the registry; a page without
      // it has none to show.
      page.version && h('span', { class: 'version' }, 'Version ' + page.version),
    ),
  );
}

function topbar(page) {
  const { state } = page;
  const font = page.selectedFont();
  return h(
    'header',
    { class: 'topbar', role: 'banner' },
    h(
      'button',
      {
        type: 'button',
        class: 'sidebar-toggle',
        'aria-label': 'Toggle sidebar',
        'aria-expanded': state.sidebarOpen ? 'true' : 'false',
        on: { click: () => page.toggleSidebar() },
      },
      icon(24, [
        s('rect', { x: '3', y: '5', width: '18', height: '14', rx: '3' }),
        s('path', { d: 'M10 5v14M6 9h1M6 12h1' }),
      ]),
    ),
    h(
      'div',
      { class: 'window-title' },
      h('h1', null, 'Vesko Converter'),
      h('div', { class: 'subtitle' }, (font ? font.name : '') + ' to Unicode'),
    ),
    h('div', { class: 'toolbar-spacer' }),
    h(
      'button',
      { type: 'button', class: 'help-button', 'aria-haspopup': 'dialog', on: { click: () => showHelp() } },
      'Help',
    ),
    h(
      'div',
      { class: 'privacy' },
      icon(20, [
        s('rect', { x: '5', y: '8', width: '10', height: '9', rx: '2' }),
        s('path', { d: 'M7 8V5a3 3 0 0 1 6 0v3' }),
      ]),
      'Offline',
    ),
  );
}

function tab(page, mode, id, panel, label) {
  const selected = page.state.mode === mode;
  return h(
    'button',
    {
      type: 'button',
      role: 'tab',
      id,
      'aria-controls': panel,
      'aria-selected': selected ? 'true' : 'false',
      tabindex: selected ? '0' : '-1',
      class: selected ? 'active' : null,
      on: {
        click: () => page.switchMode(mode),
        keydown: (e) => {
          if (!e.altKey && !e.ctrlKey && !e.metaKey && page.moveBetweenTabs(e.key)) e.preventDefault();
        },
      },
    },
    label,
  );
}

function converterToolbar(page) {
  return h(
    'div',
    { class: 'converter-toolbar' },
    h(
      'div',
      { class: 'tabs', role: 'tablist', 'aria-label': 'Conversion mode' },
      tab(page, 'text', 'text-tab', 'text-panel', 'Text converter'),
      tab(page, 'file', 'file-tab', 'file-panel', 'File converter'),
    ),
    h(
      'label',
      { class: 'text-size' },
      h('span', { class: 'size-small', ...hidden }, 'A'),
      h('input', {
        type: 'range',
        id: 'text-size',
        min: String(TEXT_SIZE_MIN),
        max: String(TEXT_SIZE_MAX),
        step: '1',
        'aria-label': 'Text size',
        value: String(page.state.textSize),
        on: { input: (e) => page.setTextSize(e.target.value) },
      }),
      h('span', { class: 'size-large', ...hidden }, 'A'),
    ),
  );
}

function fontBar(page) {
  const { state } = page;
  return h(
    'div',
    { class: 'font-bar' },
    h(
      'label',
      null,
      'Source font',
      h(
        'select',
        {
          id: 'source-font',
          // Its name only: within the label it would be read with the font
          // it shows.
          'aria-label': 'Source font',
          disabled: state.busy,
          value: state.selectedFontId,
          on: { change: (e) => page.chooseFont(e.target.value) },
        },
        page.fonts.map((font) => h('option', { key: font.id, value: font.id }, font.name)),
      ),
    ),
    h('span', { class: 'direction', ...hidden }, '→'),
    h(
      'div',
      { class: 'target-font' },
      h('span', { class: 'target-caption' }, 'Convert to'),
      h('strong', null, 'Unicode ', h('span', { class: 'small-badge' }, 'UTF-8')),
    ),
    h(
      'label',
      { class: 'fix-order' },
      h('input', {
        type: 'checkbox',
        id: 'fix-order',
        checked: state.fixOrder,
        disabled: state.busy,
        on: { change: (e) => page.setFixOrder(e.target.checked) },
      }),
      'Put vowel signs after their consonant',
    ),
    fontHint(page),
  );
}

// What the hint offers to do about it, if anything.
const HINT_ACTIONS = {
  zawgyi: 'Choose Zawgyi',
  order: 'Put vowel signs after their consonant',
};

// Beside the source font: the hint about the text when there is one, else the
// caption. It keeps its place either way, so nothing below it moves.
function fontHint(page) {
  const hint = visibleHint(page.state);
  if (!hint) return h('p', { key: 'caption', class: 'conversion-hint' }, 'Select the font used in your original text.');
  const action = HINT_ACTIONS[hint.kind];
  const offered = action && !(hint.kind === 'zawgyi' && !hint.fontId);
  return h(
    'div',
    { key: 'hint', class: 'conversion-hint font-hint', role: 'status', 'data-hint': hint.kind },
    h('span', { class: 'hint-icon', ...hidden }, 'i'),
    h('span', { class: 'hint-text' }, hint.message),
    offered &&
      h(
        'button',
        { type: 'button', class: 'hint-action', disabled: page.state.busy, on: { click: () => page.followHint(hint) } },
        action,
      ),
    h(
      'button',
      { type: 'button', class: 'hint-dismiss', 'aria-label': 'Dismiss hint', on: { click: () => page.dismissHint(hint) } },
      '×',
    ),
  );
}

function textPanel(page, locale) {
  const { state } = page;
  const font = page.selectedFont();
  const size = state.textSize + 'px';
  const hasOutput = page.outputText !== '';
  const family = (font ? `"${font.displayFont}", ` : '') + '"Myanmar Text", sans-serif';
  return h(
    'div',
    { key: 'text-panel', id: 'text-panel', class: 'text-panel', role: 'tabpanel', 'aria-labelledby': 'text-tab' },
    h(
      'div',
      { class: 'editors' },
      h(
        'div',
        { class: 'editor' },
        h(
          'div',
          { class: 'editor-heading' },
          h('label', { for: 'legacy-text' }, 'Legacy text ', h('span', { class: 'font-name' }, font ? font.name : '')),
          h(
            'button',
            { type: 'button', class: 'text-button', disabled: state.legacyText === '', on: { click: () => page.clearText() } },
            'Clear',
          ),
        ),
        h('textarea', {
          id: 'legacy-text',
          placeholder: 'Paste your legacy text here…',
          spellcheck: 'false',
          style: { 'font-size': size },
          value: state.legacyText,
          on: { input: (e) => page.editLegacyText(e.target.value, e.target.selectionStart) },
        }),
        h(
          'div',
          { class: 'editor-footer' },
          h('span', null, characterCount(state.legacyText, locale)),
          h('span', null, 'Legacy encoding'),
        ),
      ),
      h(
        'div',
        { class: 'editor output' },
        h(
          'div',
          { class: 'editor-heading' },
          h(
            'label',
            { id: 'unicode-text-label', on: { click: () => document.getElementById('unicode-text').focus() } },
            'Unicode text ',
            h('span', { class: 'ready-dot', ...hidden }),
          ),
          h('span', { class: 'live-label' }, 'Live preview'),
        ),
        // A read-only text box drawn as one block per line: a long output is
        // laid out again only where an edit changed it (see vdom.js).
        h('div', {
          id: 'unicode-text',
          class: 'unicode-text',
          role: 'textbox',
          tabindex: '0',
          'aria-multiline': 'true',
          'aria-readonly': 'true',
          'aria-labelledby': 'unicode-text-label',
          'aria-placeholder': 'Your Unicode text will appear here…',
          style: { 'font-size': size, 'font-family': family },
          lines: page.outputText === '' ? [] : page.outputText.split('\n'),
        }),
        h(
          'div',
          { class: 'editor-footer' },
          h('span', null, characterCount(page.outputText, locale)),
          h('span', null, 'Unicode / UTF-8'),
        ),
      ),
    ),
    h(
      'div',
      { class: 'action-bar' },
      h('span', { class: 'action-caption' }, 'Converts as you type'),
      h(
        'div',
        { class: 'action-buttons' },
        h(
          'button',
          { type: 'button', class: 'secondary-button', disabled: !hasOutput, on: { click: () => page.saveText() } },
          'Save .txt…',
        ),
        h(
          'button',
          { type: 'button', class: 'primary-button', disabled: !hasOutput, on: { click: () => page.copyOutput() } },
          'Copy Unicode',
        ),
      ),
    ),
  );
}

// The File objects of a drop (or of the chooser) as the page's chosen files.
function fileFromPlatform(file) {
  return { name: file.name, size: file.size, read: () => file.arrayBuffer() };
}

// The file list: each file with its size and state, the total, and the
// actions on the whole list.
function batchList(page) {
  const { state } = page;
  const { batch } = state;
  return [
    h(
      'ul',
      { key: 'batch-list', class: 'batch-list', 'aria-label': 'Files to convert' },
      batch.entries.map((entry) =>
        h(
          'li',
          { key: `file-${entry.id}`, class: `batch-entry batch-${entry.status}` },
          h('span', { class: 'batch-name' }, entryLabel(entry)),
          // The legacy font that carries most of the file's text, once read.
          h('span', { class: 'batch-font' }, entry.font || ''),
          h('span', { class: 'batch-size' }, kilobytes(entry.size) + ' KB'),
          h('span', { class: 'batch-status', role: entry.status === 'failed' ? 'alert' : null }, entryStatus(entry)),
        ),
      ),
    ),
    h('p', { key: 'batch-total', class: 'batch-total', 'aria-live': 'polite' }, batchSummary(batch.entries)),
    h(
      'div',
      { key: 'batch-actions', class: 'file-actions' },
      batch.running
        ? h(
            'button',
            { type: 'button', class: 'text-button', disabled: batch.cancelling, on: { click: () => page.cancelBatch() } },
            'Cancel',
          )
        : h(
            'button',
            { type: 'button', class: 'text-button', disabled: state.busy, on: { click: () => page.clearBatch() } },
            'Clear list',
          ),
      h(
        'button',
        {
          type: 'button',
          class: 'primary-button',
          disabled: state.busy || nextWaiting(batch.entries) === -1,
          on: { click: () => page.convertAll() },
        },
        batch.running ? 'Converting…' : 'Convert all…',
      ),
    ),
  ];
}

function filePanel(page, locale) {
  const { state } = page;
  const { batch } = state;
  const file = state.chosenFile;
  const font = page.selectedFont();
  return h(
    'div',
    { key: 'file-panel', id: 'file-panel', class: 'file-panel', role: 'tabpanel', 'aria-labelledby': 'file-tab' },
    h(
      'ul',
      { class: 'file-formats', 'aria-label': 'Supported file formats' },
      FILE_FORMATS.map((format) =>
        h(
          'li',
          null,
          h('span', { class: 'format-icon', ...hidden }, format.symbol),
          h('span', null, format.name, h('small', { class: 'format-extension' }, format.extension)),
        ),
      ),
    ),
    h(
      'button',
      {
        type: 'button',
        id: DROPZONE_ID,
        // Highlighted while something is dragged over it.
        class: page.dragDepth > 0 ? 'dropzone drag-over' : 'dropzone',
        disabled: state.busy,
        on: {
          // The app's own open dialog, which keeps the folder on the native
          // side; the page's file input where there is no app.
          click: (e) =>
            page.nativeFiles ? page.chooseFile() : e.currentTarget.parentNode.querySelector('input[type="file"]').click(),
          dragenter: (e) => {
            e.preventDefault();
            page.dragEntered();
          },
          dragover: (e) => e.preventDefault(),
          dragleave: () => page.dragLeft(),
          drop: (e) => {
            e.preventDefault();
            const dropped = e.dataTransfer && e.dataTransfer.files[0];
            page.dropOnZone(dropped ? fileFromPlatform(dropped) : null);
          },
        },
      },
      h('span', { class: 'file-icon', ...hidden }, '↥'),
      h('strong', null, file ? file.name : batch ? 'Drop more files here, or browse' : 'Drop a file here, or browse'),
      h(
        'span',
        { class: 'dropzone-detail' },
        file
          ? kilobytes(file.size) + ' KB · Ready to convert from ' + (font ? font.name : '')
          : 'Word, Excel, PowerPoint, or TXT · Up to 5 MB',
      ),
      state.fileFonts &&
        state.fileFonts.length > 0 &&
        h('span', { class: 'dropzone-fonts' }, fontsSummary(state.fileFonts, locale)),
    ),
    h('input', {
      type: 'file',
      class: 'visually-hidden',
      'aria-label': 'Choose a file to convert',
      accept: '.docx,.xlsx,.pptx,.txt',
      disabled: state.busy,
      on: {
        change: (e) => {
          const picked = e.target.files[0];
          // Emptied at once, so that picking the same file again is a new choice.
          e.target.value = '';
          if (picked) page.selectFile(fileFromPlatform(picked));
        },
      },
    }),
    ...(batch ? batchList(page) : singleFile(page)),
  );
}

// The controls of the one chosen file.
function singleFile(page) {
  const { state } = page;
  const file = state.chosenFile;
  const font = page.selectedFont();
  const showProgress = state.busy || state.progress > 0;
  return [
    file &&
      !isTextFile(file.name) &&
      h(
        'label',
        { class: 'keep-fonts' },
        h('input', {
          type: 'checkbox',
          id: 'keep-other-fonts',
          checked: state.keepOtherFonts,
          disabled: state.busy,
          on: { change: (e) => page.setKeepOtherFonts(e.target.checked) },
        }),
        `Convert only text set in ${font ? font.name : ''} (keep English and other fonts as they are)`,
      ),
    h(
      'p',
      { class: 'file-note' },
      (state.keepOtherFonts && file && !isTextFile(file.name) ? fileNoteKept(font ? font.name : '') : FILE_NOTE_ALL) +
        FILE_NOTE,
    ),
    showProgress &&
      h('progress', { 'aria-label': 'Conversion progress', max: '100', value: String(state.progress) }),
    h(
      'div',
      { class: 'file-actions' },
      // While a file converts where it lies, Cancel stands in Remove file's place.
      page.inPlaceJob !== null
        ? h(
            'button',
            { type: 'button', class: 'text-button', disabled: page.cancellingInPlace, on: { click: () => page.cancelConversion() } },
            'Cancel',
          )
        : h(
            'button',
            { type: 'button', class: 'text-button', disabled: !file || state.busy, on: { click: () => page.removeFile() } },
            'Remove file',
          ),
      h(
        'button',
        { type: 'button', class: 'primary-button', disabled: !file || state.busy, on: { click: () => page.convertFile() } },
        state.busy ? `Converting… ${state.progress}%` : 'Convert & save',
        ' ',
        h('span', hidden, '↓'),
      ),
    ),
  ];
}

// The status line, and after a save in the app the button that shows the
// saved file in its folder. The button takes no room of its own (it lies over
// the line's end), so nothing moves when it comes or goes.
function statusLineAndAction(page, line) {
  const saved = savedFileShown(page.state);
  return [
    h(
      'div',
      { class: saved ? 'message with-action' : 'message', role: line.role, 'aria-live': 'polite', title: line.text || null },
      line.text,
    ),
    saved &&
      h(
        'button',
        { key: 'show-in-folder', type: 'button', class: 'text-button show-in-folder', on: { click: () => page.showSavedFile() } },
        'Show in folder',
      ),
  ];
}

function mainShell(page, locale) {
  const { state } = page;
  const line = statusLine(state);
  return h(
    'div',
    { class: 'main-shell', inert: page.helpOpen },
    topbar(page),
    h(
      'main',
      null,
      h(
        'section',
        { class: 'converter', 'aria-label': 'Legacy font converter' },
        converterToolbar(page),
        fontBar(page),
        state.mode === 'text' ? textPanel(page, locale) : filePanel(page, locale),
      ),
      ...statusLineAndAction(page, line),
      h(
        'footer',
        { class: 'app-footer' },
        h('span', null, page.fonts.length + ' legacy fonts supported'),
        h('span', null, 'Unicode · UTF-8'),
      ),
    ),
  );
}

// The whole page: the app shell with the sidebar and the main shell.
export function renderPage(page, locale) {
  return h(
    'div',
    { class: page.state.sidebarOpen ? 'app-shell' : 'app-shell sidebar-hidden' },
    sidebar(page),
    mainShell(page, locale),
    page.helpOpen && renderHelp(),
  );
}
