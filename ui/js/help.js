// The help page: an overlay inside the window, drawn by the page's element
// tree while the page says it is open. `showHelp` and `hideHelp` are the two
// ways in and out (the Help button, the window's Help menu, Escape, Close);
// the overlay takes the focus when it opens and gives it back to the control
// that had it when it closes.

import { h } from './vdom.js';

let connected = null; // the page whose help this is
let returnFocus = null; // the element that had the focus before the help opened

// The page that `showHelp` and `hideHelp` open and close the help of.
export function connectHelp(page) {
  connected = page;
}

function activeElement() {
  return typeof document === 'undefined' ? null : document.activeElement;
}

export function showHelp() {
  if (!connected || connected.helpOpen) return;
  returnFocus = activeElement();
  connected.openHelp();
}

export function hideHelp() {
  if (!connected || !connected.helpOpen) return;
  const back = returnFocus;
  returnFocus = null;
  connected.closeHelp();
  // The page is drawn again at once, so the control is no longer inert.
  if (back && back.isConnected && typeof back.focus === 'function') back.focus();
}

const code = (text) => h('code', null, text);

function section(title, ...content) {
  return h('section', null, h('h3', null, title), ...content);
}

function example(command, what) {
  return h('li', null, h('pre', null, code(command)), h('p', null, what));
}

const CONTENT = [
  section(
    'Pick the font',
    h(
      'p',
      null,
      'Choose the font your text was typed in from the list of legacy fonts (at the top in a narrow window) ' +
        'or from Source font. Type in Filter fonts to shorten the list; Enter picks the first font that matches ' +
        'and Escape empties the filter.',
    ),
    h(
      'p',
      null,
      'When the text does not look like text in the chosen font, a hint beside Source font says so: ' +
        'text that looks like Zawgyi offers Choose Zawgyi, and vowel signs typed in front of their consonant ' +
        'offer to put them after it. Close the hint with ×.',
    ),
  ),
  section(
    'Text converter',
    h(
      'p',
      null,
      'Type or paste into Legacy text; the Unicode text appears beside it as you type. ' +
        'Copy Unicode puts it on the clipboard, and Save .txt… writes it to a UTF-8 text file. ' +
        'The slider sets the size of the text in both boxes.',
    ),
    h(
      'p',
      null,
      'Put vowel signs after their consonant moves each vowel sign E and medial ra that was typed in front of ' +
        'its consonant behind it, as Unicode stores them, so that the words show without a dotted circle ' +
        'and searches find them. It applies to the text and to the next file converted.',
    ),
  ),
  section(
    'File converter',
    h(
      'p',
      null,
      'Drop a Word (.docx), Excel (.xlsx), PowerPoint (.pptx) or UTF-8 text (.txt) file of up to 5 MB on the ' +
        'drop area, or click it to choose one. The fonts the file uses are listed under its name, and the legacy ' +
        'font that carries most of its text is selected.',
    ),
    h(
      'ul',
      null,
      h(
        'li',
        null,
        h('strong', null, 'Convert only text set in the chosen font'),
        ' (checked): only the text in that font converts; English and text in other fonts keep their text ' +
          'and formatting.',
      ),
      h(
        'li',
        null,
        h('strong', null, 'All text'),
        ' (unchecked, and always for .txt files): every text in the file converts from the selected font. ' +
          'For fonts that put their letters on the keys of English ones, English text changes too.',
      ),
    ),
    h(
      'p',
      null,
      'Convert & save converts the file and asks where to save the copy. The file keeps its format: ' +
        'formatting stays where possible and Excel formulas are left intact.',
    ),
  ),
  section(
    'Where files go',
    h(
      'p',
      null,
      'A conversion never changes the original file: the converted copy is a new file, saved where you choose ' +
        'in the save dialog. Its name is the original one with -unicode before the extension ' +
        '(report.docx becomes report-unicode.docx); text from the text converter is offered as vesko-unicode.txt. ' +
        'Nothing leaves this computer.',
    ),
  ),
  section(
    'Command line',
    h(
      'p',
      null,
      'The ',
      code('vesko'),
      ' command does the same conversions in a terminal or a script; ',
      code('vesko fonts'),
      ' lists the font ids that ',
      code('--font'),
      ' takes, and ',
      code('vesko COMMAND --help'),
      ' describes each command.',
    ),
    h(
      'ul',
      { class: 'help-examples' },
      example('vesko text --font knu notes.txt > notes-unicode.txt', 'Converts a UTF-8 text file as one text.'),
      example(
        'vesko text --font zawgyi --each-line --if-zawgyi mixed.txt',
        'Converts every line on its own, here only the lines that look like Zawgyi; any size of input, little memory.',
      ),
      example('vesko scan report.docx', 'Lists the fonts that carry the text of a document, the most used first.'),
      example(
        'vesko convert --font knu --keep-other-fonts report.docx',
        'Writes report-unicode.docx beside report.docx, converting only the text set in KNU.',
      ),
      example(
        'vesko convert --font auto --output-dir converted *.docx',
        'Converts the text of each legacy font that each document uses, with that font’s own conversion.',
      ),
    ),
  ),
];

// The overlay, for the view to draw while the help is open.
export function renderHelp() {
  return h(
    'div',
    {
      key: 'help',
      class: 'help-backdrop',
      on: {
        click: (e) => {
          if (e.target === e.currentTarget) hideHelp();
        },
      },
    },
    h(
      'div',
      {
        id: 'help-dialog',
        class: 'help-dialog',
        role: 'dialog',
        'aria-modal': 'true',
        'aria-labelledby': 'help-title',
        tabindex: '-1',
        on: {
          keydown: (e) => {
            if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              hideHelp();
            }
          },
        },
      },
      h(
        'div',
        { class: 'help-heading' },
        h('h2', { id: 'help-title' }, 'Vesko Converter help'),
        h('button', { type: 'button', id: 'help-close', class: 'secondary-button', on: { click: () => hideHelp() } }, 'Close'),
      ),
      h('div', { class: 'help-body' }, CONTENT),
    ),
  );
}
