// The page's operations. Each one changes the page state and then calls
// `onChange` so that the view is drawn again.
//
// Conversion runs on the native side. The page asks it for the font registry,
// for every text conversion and for every file; the services come in as
// arguments so that the operations can be exercised without the native side.

import {
  BATCH_KEPT,
  batchEntries,
  createPageState,
  DROPZONE_ID,
  FILTER_ID,
  findFont,
  fontAfterKey,
  fontRowId,
  fontsPassingFilter,
  isTextFile,
  lineCount,
  messageOf,
  nextWaiting,
  normalizeLineBreaks,
  outputLineFor,
  savedMessage,
  TEXT_SIZE_MAX,
  TEXT_SIZE_MIN,
} from './state.js';

export const MESSAGES = {
  textSaved: 'Unicode text saved.',
  textSaveFailed: 'Could not save the text. Please try again.',
  copied: 'Unicode text copied.',
  copyFailed: 'Copy unavailable. Select the output text to copy, or save it as a file.',
  convertedAndSaved: 'Converted and saved ',
  // With the name and the folder of the file written in place of {name}, {folder}.
  convertedAndSavedIn: 'Converted and saved {name} in {folder}.',
  textSavedIn: 'Unicode text saved as {name} in {folder}.',
  saveCancelled: 'Conversion finished. Save cancelled; you can try again.',
  saveCancelledFirst: 'Save cancelled; nothing was converted.',
  conversionCancelled: 'Conversion cancelled; nothing was written.',
  conversionFailed: 'Conversion failed. ',
  noFailureMessage: 'Please check your file and try again.',
  tryAgain: 'Please try again.',
};

export const TEXT_FILE_NAME = 'vesko-unicode.txt';

// The text is kept for the next run this long after the last edit.
export const KEEP_TEXT_DELAY = 1000;
export const TEXT_CONTENT_TYPE = 'text/plain;charset=utf-8';
// Files of the list convert two at a time: a batch of 42 documents took 0.6
// of the wall time it took one after another on two cores, since one file's
// writing to disk and the other's conversion overlap.
export const BATCH_AT_ONCE = 2;

// What each command of the window's menus does, by the action name the native
// side sends with it (vesko:menu): what the page's own control for it does,
// and nothing where that control is not shown or not enabled.
const MENU_ACTIONS = {
  'open-file': (page) => page.openFileChooser(),
  save: (page) => page.saveCurrent(),
  'copy-unicode': (page) => page.state.mode === 'text' && page.outputText !== '' && page.copyOutput(),
  clear: (page) => page.state.mode === 'text' && page.state.legacyText !== '' && page.clearText(),
  'filter-fonts': (page) => page.focusFilter(),
  'show-text': (page) => page.showMode('text'),
  'show-files': (page) => page.showMode('file'),
  help: (page) => page.showHelp(),
};

const TAB_IDS = { text: 'text-tab', file: 'file-tab' };

// A failure of the save dialog or of the write carries no message of its own:
// its text is not shown.
const SAVE_FAILED = Symbol('save failed');

export class Page {
  // services: {
  //   native: { registry() → { version, fonts }, convertText(text, fontId, fixOrder) → { text, hint },
  //             validateFile(name, size),
  //             convertDocument(bytes, name, fontId, job, fixOrder, keepOtherFonts)
  //               → { bytes, contentType, outputName, hint },
  //             scanDocument(bytes, name) → [{ name, id, characters }],
  //             and in the app scanFile(id) → the same for a file it knows,
  //             readDroppedFile(id) → ArrayBuffer,
  //             and in the app: chooseFiles() → [{ id, name, size }], showInFolder(path),
  //             convertFile({ id, font, job, fixOrder, keepOtherFonts, path or folder })
  //               → { path, name, hint, skipped }, cancel(job), chooseFolder() → folder or null,
  //             remember({ font, textSize }), keepText(text), recall() → { font, textSize, text } },
  //   saveOutput(bytes, contentType, suggestedName, sourceId)
  //     → Promise<the path written, true for a download, or false when cancelled>,
  //   chooseSavePath(name, sourceId) (in the app): the save dialog for the
  //     converted copy of a file the native side knows → the path, or null,
  //   clipboard: { writeText(text) } or null,
  //   nativeDrops: true when the native side announces dropped files itself
  //                (vesko:file-dropped); the page's own drop event then only
  //                handles drops that carry no file,
  //   showHelp() (optional): shows the help page,
  //   nativeFiles: true when files are chosen in the native open dialog,
  // }
  constructor(services) {
    this.native = services.native;
    this.saveOutput = services.saveOutput;
    this.chooseSavePath = services.chooseSavePath || null;
    this.clipboard = services.clipboard;
    this.nativeDrops = services.nativeDrops === true;
    this.showHelpPage = services.showHelp || (() => {});
    this.nativeFiles = services.nativeFiles === true;
    this.choosing = false; // the native open dialog is open
    this.keepTimer = null;
    this.state = createPageState();
    this.fonts = []; // the native registry: [{ id, name, displayFont }]
    this.version = ''; // the application's version, as the native side reports it
    this.outputText = ''; // the native answer to the latest text conversion
    this.onChange = () => {};
    this.conversionRequest = 0;
    this.selection = 0;
    this.job = 0;
    this.runningJob = null;
    this.batchJobs = new Map(); // the jobs of the list's files being converted, to their entries
    // The job of a file converted where it lies, which Cancel may stop, and
    // whether Cancel was asked.
    this.inPlaceJob = null;
    this.cancellingInPlace = false;
    // The id of the control that takes the focus once the page is drawn
    // again, or null: the legacy box at start, after Clear and after a font
    // is picked, so that typing goes on where it is expected.
    this.focusTarget = 'legacy-text';
    // The id of a control to click once the page is drawn again, or null:
    // the drop zone, which opens the file chooser, for the Open File command.
    this.clickTarget = null;
    // The line of the legacy text the latest edit was on, until its
    // conversion is asked for; then the line of the output that shows it,
    // until the view has brought that line into sight. Null when no edit asks.
    this.editedLine = null;
    this.followLine = null;
    this.helpOpen = false; // the help overlay is shown (see help.js)
    // How many drag enters over the drop area have no leave yet: the area is
    // highlighted while any has none. Its children send enters and leaves of
    // their own, so a flag would go off while the pointer is still inside.
    this.dragDepth = 0;
  }

  changed() {
    this.onChange();
  }

  selectedFont() {
    return findFont(this.fonts, this.state.selectedFontId);
  }

  async loadFonts() {
    try {
      const registry = await this.native.registry();
      this.fonts = registry.fonts;
      this.version = registry.version;
    } catch (failure) {
      this.fonts = [];
      this.version = '';
      this.state.errorMessage = messageOf(failure);
    }
    await this.recall();
    this.changed();
  }

  // What the last run kept: the font (when still known), the text size
  // (within the slider's range) and the legacy text.
  async recall() {
    if (!this.native.recall) return;
    let kept;
    try {
      kept = await this.native.recall();
    } catch {
      return;
    }
    if (typeof kept.font === 'string' && findFont(this.fonts, kept.font)) this.state.selectedFontId = kept.font;
    if (Number.isInteger(kept.textSize)) {
      this.state.textSize = Math.min(TEXT_SIZE_MAX, Math.max(TEXT_SIZE_MIN, kept.textSize));
    }
    if (typeof kept.text === 'string' && kept.text !== '') {
      this.state.legacyText = normalizeLineBreaks(kept.text);
      this.convertLegacyText();
    }
  }

  // Keeps a choice for the next run; a failure only loses the memory of it.
  remember(choices) {
    if (this.native.remember) this.native.remember(choices).catch(() => {});
  }

  // Sends the whole legacy text with the selected font; only the answer to the
  // latest request is shown, so an older answer arriving late is dropped.
  convertLegacyText() {
    const request = ++this.conversionRequest;
    const { legacyText, selectedFontId, fixOrder } = this.state;
    const editedLine = this.editedLine;
    this.editedLine = null;
    if (legacyText === '') {
      // Every converter maps the empty text to the empty text.
      this.outputText = '';
      this.state.textHint = null;
      return;
    }
    this.native.convertText(legacyText, selectedFontId, fixOrder).then(
      (output) => {
        if (request !== this.conversionRequest) return;
        this.outputText = output.text;
        this.state.textHint = output.hint;
        if (editedLine !== null) {
          this.followLine = outputLineFor(editedLine, lineCount(legacyText), lineCount(output.text));
        }
        this.changed();
      },
      (failure) => {
        if (request !== this.conversionRequest) return;
        this.outputText = '';
        this.state.textHint = null;
        this.state.errorMessage = MESSAGES.conversionFailed + (messageOf(failure) || MESSAGES.tryAgain);
        this.changed();
      },
    );
  }

  chooseFont(id) {
    if (this.state.busy) return;
    this.state.selectedFontId = id;
    this.remember({ font: id });
    this.state.statusMessage = '';
    this.state.errorMessage = '';
    this.state.progress = 0;
    // A file's hint spoke of the font it was converted from.
    this.state.fileHint = null;
    this.state.dismissedHint = '';
    if (this.state.mode === 'text') this.focusTarget = 'legacy-text';
    this.convertLegacyText();
    this.changed();
  }

  // Up, Down, Home or End on a row of the font list: the font the key moves
  // to is picked, and its row keeps the focus. Answers whether the key moved.
  moveInFontList(key) {
    if (this.state.busy) return false;
    const id = fontAfterKey(fontsPassingFilter(this.fonts, this.state.filterText), this.state.selectedFontId, key);
    if (id === null) return false;
    this.chooseFont(id);
    this.focusTarget = fontRowId(id);
    this.changed();
    return true;
  }

  // Left, Right, Home or End on a tab: the other tab is shown and focused.
  // Answers whether the key moved.
  moveBetweenTabs(key) {
    const modes = Object.keys(TAB_IDS);
    const at = modes.indexOf(this.state.mode);
    let next;
    if (key === 'ArrowLeft') next = Math.max(at - 1, 0);
    else if (key === 'ArrowRight') next = Math.min(at + 1, modes.length - 1);
    else if (key === 'Home') next = 0;
    else if (key === 'End') next = modes.length - 1;
    else return false;
    if (next !== at) this.switchMode(modes[next]);
    this.focusTarget = TAB_IDS[modes[next]];
    this.changed();
    return true;
  }

  // A command of the window's menus, by its action name. Answers whether the
  // name is known.
  runMenuAction(action) {
    const run = Object.hasOwn(MENU_ACTIONS, action) ? MENU_ACTIONS[action] : null;
    if (run) run(this);
    return run !== null;
  }

  // The file converter with its chooser open.
  openFileChooser() {
    if (this.state.busy) return;
    if (this.state.mode !== 'file') this.switchMode('file');
    this.clickTarget = DROPZONE_ID;
    this.changed();
  }

  // The save action of the tab shown: Save .txt… or Convert & save.
  saveCurrent() {
    if (this.state.mode === 'text') {
      if (this.outputText !== '') this.saveText();
    } else if (this.state.batch && !this.state.busy) {
      this.convertAll();
    } else if (this.state.chosenFile && !this.state.busy) {
      this.convertFile();
    }
  }

  // The filter box has the focus, the sidebar open.
  focusFilter() {
    this.state.sidebarOpen = true;
    this.focusTarget = FILTER_ID;
    this.changed();
  }

  // A tab shown by its command, with the focus on its first control: the
  // legacy box, or the drop zone.
  showMode(mode) {
    this.switchMode(mode);
    this.focusTarget = mode === 'text' ? 'legacy-text' : DROPZONE_ID;
    this.changed();
  }

  showHelp() {
    this.showHelpPage();
  }

  // Enter in the filter: the first font that passes it is picked.
  pickFirstMatch() {
    const [first] = fontsPassingFilter(this.fonts, this.state.filterText);
    if (first) this.chooseFont(first.id);
  }

  // The vowel-order repair, for the text and for the next file.
  setFixOrder(on) {
    if (this.state.busy) return;
    this.state.fixOrder = on === true;
    if (this.state.fileHint && this.state.fileHint.kind === 'order' && on) this.state.fileHint = null;
    this.convertLegacyText();
    this.changed();
  }

  // What the hint offers: the font it suggests, or the repair.
  followHint(hint) {
    if (hint.kind === 'zawgyi' && hint.fontId) this.chooseFont(hint.fontId);
    else if (hint.kind === 'order') this.setFixOrder(true);
  }

  dismissHint(hint) {
    this.state.dismissedHint = hint.kind;
    this.changed();
  }

  switchMode(mode) {
    this.state.mode = mode;
    this.dragDepth = 0;
    this.state.statusMessage = '';
    this.state.errorMessage = '';
    this.changed();
  }

  toggleSidebar() {
    this.state.sidebarOpen = !this.state.sidebarOpen;
    this.changed();
  }

  setFilter(text) {
    this.state.filterText = text;
    this.changed();
  }

  setTextSize(value) {
    this.state.textSize = Math.trunc(Number(value));
    this.remember({ textSize: this.state.textSize });
    this.changed();
  }

  // caret (optional): where the caret stands in the edited text, so that the
  // output can follow the line being edited.
  editLegacyText(text, caret) {
    if (Number.isInteger(caret)) this.editedLine = lineCount(normalizeLineBreaks(text.slice(0, caret))) - 1;
    this.state.legacyText = normalizeLineBreaks(text);
    this.state.statusMessage = '';
    this.convertLegacyText();
    this.keepTextSoon();
    this.changed();
  }

  // The text is written for the next run a moment after the last edit (and
  // by the native side when the run ends).
  keepTextSoon() {
    if (!this.native.keepText) return;
    clearTimeout(this.keepTimer);
    this.keepTimer = setTimeout(() => {
      this.keepTimer = null;
      this.native.keepText(this.state.legacyText).catch(() => {});
    }, KEEP_TEXT_DELAY);
  }

  clearText() {
    this.focusTarget = 'legacy-text';
    this.editLegacyText('');
  }

  async saveText() {
    this.state.statusMessage = '';
    this.state.errorMessage = '';
    this.changed();
    const bytes = new TextEncoder().encode(this.outputText);
    try {
      const saved = await this.saveOutput(bytes, TEXT_CONTENT_TYPE, TEXT_FILE_NAME);
      if (saved) this.showSaved(saved, MESSAGES.textSaved, MESSAGES.textSavedIn);
    } catch {
      this.state.errorMessage = MESSAGES.textSaveFailed;
    }
    this.changed();
  }

  // The message of a save: with the folder and the way to show it when the
  // app wrote the file (saved is its path), else the plain one.
  showSaved(saved, plain, inFolder) {
    this.state.statusMessage = typeof saved === 'string' ? savedMessage(inFolder, saved) : plain;
    this.state.savedFile = typeof saved === 'string' ? { path: saved, message: this.state.statusMessage } : null;
  }

  // Opens the file manager on the file just saved.
  async showSavedFile() {
    const saved = this.state.savedFile;
    if (!saved || !this.native.showInFolder) return;
    try {
      await this.native.showInFolder(saved.path);
    } catch (failure) {
      this.state.errorMessage = messageOf(failure) || MESSAGES.tryAgain;
      this.changed();
    }
  }

  async copyOutput() {
    try {
      if (!this.clipboard) throw new Error('no clipboard');
      await this.clipboard.writeText(this.outputText);
      this.state.statusMessage = MESSAGES.copied;
      this.state.errorMessage = '';
    } catch {
      this.state.errorMessage = MESSAGES.copyFailed;
    }
    this.changed();
  }

  // The native open dialog; the first chosen file is the one converted. A
  // second click while the dialog is open opens no second one.
  async chooseFile() {
    if (this.state.busy || this.choosing) return;
    this.choosing = true;
    let files;
    try {
      files = await this.native.chooseFiles();
    } catch (failure) {
      this.state.errorMessage = messageOf(failure) || MESSAGES.tryAgain;
      this.changed();
      return;
    } finally {
      this.choosing = false;
    }
    if (files.length > 1 || (files.length === 1 && this.state.batch)) this.addFiles(files);
    else if (files.length === 1) this.selectFile(this.nativeFile(files[0]));
  }

  // A file the native side knows by id: its bytes are fetched when needed.
  nativeFile({ id, name, size }) {
    return { id, name, size, read: () => this.native.readDroppedFile(id) };
  }

  // file: { name, size, read(), id (when the native side knows the file) } or
  // null for a drop that carried no file.
  async selectFile(file) {
    if (this.state.busy) return;
    const selection = ++this.selection;
    this.state.statusMessage = '';
    this.state.errorMessage = '';
    this.state.progress = 0;
    this.state.chosenFile = null;
    this.state.fileFonts = null;
    this.state.keepOtherFonts = false;
    this.changed();
    if (!file) return;
    try {
      await this.native.validateFile(file.name, file.size);
      if (selection !== this.selection) return;
      this.state.chosenFile = file;
    } catch (failure) {
      if (selection !== this.selection) return;
      this.state.errorMessage = messageOf(failure);
    }
    this.changed();
    // Not awaited: the file is ready to convert while its fonts are read.
    if (this.state.chosenFile === file && !isTextFile(file.name)) this.scanFile(file, selection);
  }

  // Reads which fonts carry the file's text; the legacy font that carries the
  // most is selected, and only its text converts unless the user says
  // otherwise. The bytes read are kept for the conversion. A file that cannot
  // be scanned is left to the conversion to explain.
  async scanFile(file, selection) {
    let fonts;
    try {
      if (file.id != null && this.native.scanFile) {
        // The native side reads the file it knows itself.
        fonts = await this.native.scanFile(file.id);
        if (selection !== this.selection || this.state.busy) return;
      } else {
        const bytes = await file.read();
        fonts = await this.native.scanDocument(bytes, file.name);
        if (selection !== this.selection || this.state.busy) return;
        this.state.chosenFile = { id: file.id, name: file.name, size: file.size, read: async () => bytes };
      }
    } catch {
      return;
    }
    this.state.fileFonts = fonts;
    const legacy = fonts.find((font) => font.id && findFont(this.fonts, font.id));
    if (legacy) {
      this.chooseFont(legacy.id);
      this.state.keepOtherFonts = true;
    }
    this.changed();
  }

  setKeepOtherFonts(on) {
    if (this.state.busy) return;
    this.state.keepOtherFonts = on === true;
    this.changed();
  }

  openHelp() {
    this.helpOpen = true;
    this.focusTarget = 'help-dialog';
    this.changed();
  }

  closeHelp() {
    this.helpOpen = false;
    this.changed();
  }

  // A drag entered the drop area or one of its parts.
  dragEntered() {
    this.dragDepth++;
    if (this.dragDepth === 1) this.changed();
  }

  // A drag left the drop area or one of its parts.
  dragLeft() {
    if (this.dragDepth === 0) return;
    this.dragDepth--;
    if (this.dragDepth === 0) this.changed();
  }

  // A drop on the drop zone, with its first file or none.
  dropOnZone(file) {
    if (this.dragDepth !== 0) {
      this.dragDepth = 0;
      this.changed();
    }
    if (file && this.nativeDrops) return;
    this.selectFile(file);
  }

  // A file dropped on the window, announced by the native side; its bytes are
  // fetched when the conversion starts. Only the file converter takes drops.
  fileDropped({ id, name, size }) {
    if (this.state.mode !== 'file') return;
    if (this.state.batch) this.addFiles([{ id, name, size }]);
    else this.selectFile(this.nativeFile({ id, name, size }));
  }

  // Several files dropped at once, or the files of dropped folders: they join
  // the file list.
  filesDropped({ files }) {
    if (this.state.mode !== 'file') return;
    this.addFiles(files);
  }

  // Files the native side knows, [{ id, name, size, folder }], added to the
  // list, which replaces the single chosen file.
  addFiles(files) {
    if (this.state.busy || files.length === 0) return;
    this.forgetChosenFile();
    const entries = batchEntries(files);
    if (this.state.batch) this.state.batch.entries.push(...entries);
    else this.state.batch = { entries, running: false, cancelling: false };
    this.changed();
    // Not awaited: the list can be converted while the fonts are read.
    this.scanEntries(entries);
  }

  // Reads, one file after another, which legacy font carries most of each
  // document's text, for its row in the list. A file that cannot be read is
  // left to its conversion to explain.
  async scanEntries(entries) {
    if (!this.native.scanFile) return;
    for (const entry of entries) {
      if (entry.status === 'skipped' || isTextFile(entry.name)) continue;
      let fonts;
      try {
        fonts = await this.native.scanFile(entry.id);
      } catch {
        continue;
      }
      const legacy = fonts.map((font) => font.id && findFont(this.fonts, font.id)).find(Boolean);
      if (!legacy) continue;
      entry.font = legacy.name;
      this.changed();
    }
  }

  // The list is emptied; the next file chosen is converted on its own.
  clearBatch() {
    if (this.state.busy) return;
    this.state.batch = null;
    this.state.statusMessage = '';
    this.state.errorMessage = '';
    this.focusTarget = DROPZONE_ID;
    this.changed();
  }

  // Asks once for the output folder, then converts every waiting file into
  // it, BATCH_AT_ONCE at a time. A failed file never stops the rest; Cancel
  // stops the files being converted (which leaves nothing) and the rest keep
  // waiting.
  async convertAll() {
    const batch = this.state.batch;
    if (!batch || this.state.busy || nextWaiting(batch.entries) === -1) return;
    this.state.busy = true;
    this.state.statusMessage = '';
    this.state.errorMessage = '';
    this.changed();
    let folder;
    try {
      folder = await this.native.chooseFolder();
    } catch (failure) {
      folder = null;
      this.state.errorMessage = messageOf(failure) || MESSAGES.tryAgain;
    }
    if (!folder) {
      this.state.busy = false;
      this.changed();
      return;
    }
    batch.running = true;
    batch.cancelling = false;
    const settings = { font: this.state.selectedFontId, fixOrder: this.state.fixOrder, folder };
    const converters = [];
    for (let i = 0; i < BATCH_AT_ONCE; i++) converters.push(this.convertWaiting(batch, settings));
    await Promise.all(converters);
    batch.running = false;
    batch.cancelling = false;
    this.state.busy = false;
    this.changed();
  }

  // Converts the next waiting file of the list until none waits or Cancel
  // was pressed; several of these run at once.
  async convertWaiting(batch, { font, fixOrder, folder }) {
    for (let at = nextWaiting(batch.entries); at !== -1 && !batch.cancelling; at = nextWaiting(batch.entries)) {
      const entry = batch.entries[at];
      const job = ++this.job;
      this.batchJobs.set(job, entry);
      entry.status = 'converting';
      entry.percent = 0;
      this.changed();
      try {
        const result = await this.native.convertFile({ id: entry.id, font, job, fixOrder, folder });
        entry.status = result.skipped ? 'skipped' : 'done';
        entry.message = result.skipped ? BATCH_KEPT : '';
        entry.percent = 100;
      } catch (failure) {
        if (batch.cancelling) {
          entry.status = 'waiting';
          entry.percent = 0;
        } else {
          entry.status = 'failed';
          entry.message = messageOf(failure) || MESSAGES.noFailureMessage;
        }
      }
      this.batchJobs.delete(job);
      this.changed();
    }
  }

  // Stops the files being converted; the files after them keep waiting.
  cancelBatch() {
    const batch = this.state.batch;
    if (!batch || !batch.running || batch.cancelling || this.batchJobs.size === 0) return;
    batch.cancelling = true;
    for (const job of this.batchJobs.keys()) this.native.cancel(job).catch(() => {});
    this.changed();
  }

  // The focus goes back to the drop zone, where the next file is chosen (the
  // legacy box is not on the file converter).
  removeFile() {
    this.focusTarget = DROPZONE_ID;
    this.forgetChosenFile();
    this.changed();
  }

  // The single chosen file, its fonts and what was said of it are gone; an
  // answer still on its way for it is ignored.
  forgetChosenFile() {
    this.selection++;
    this.state.chosenFile = null;
    this.state.fileFonts = null;
    this.state.keepOtherFonts = false;
    this.state.progress = 0;
    this.state.statusMessage = '';
    this.state.errorMessage = '';
  }

  async convertFile() {
    const file = this.state.chosenFile;
    if (!file || this.state.busy) return;
    this.state.busy = true;
    this.state.statusMessage = '';
    this.state.errorMessage = '';
    const job = ++this.job;
    this.runningJob = job;
    const fontId = this.state.selectedFontId;
    this.state.fileHint = null;
    this.changed();
    if (file.id != null && this.native.convertFile && this.chooseSavePath) {
      await this.convertFileInPlace(file, fontId, job);
      return;
    }
    try {
      const bytes = await file.read();
      const converted = await this.native.convertDocument(
        bytes,
        file.name,
        fontId,
        job,
        this.state.fixOrder,
        this.state.keepOtherFonts,
      );
      // 100 is always the last value a conversion reports.
      this.state.progress = 100;
      this.state.fileHint = converted.hint || null;
      if (this.state.fileHint) this.state.dismissedHint = '';
      this.changed();
      let saved;
      try {
        saved = await this.saveOutput(converted.bytes, converted.contentType, converted.outputName, file.id ?? null);
      } catch {
        throw SAVE_FAILED;
      }
      if (saved) {
        this.showSaved(saved, MESSAGES.convertedAndSaved + converted.outputName, MESSAGES.convertedAndSavedIn);
      } else {
        this.state.statusMessage = MESSAGES.saveCancelled;
      }
    } catch (failure) {
      this.state.errorMessage = MESSAGES.conversionFailed + (messageOf(failure) || MESSAGES.noFailureMessage);
      this.state.progress = 0;
    } finally {
      this.runningJob = null;
      this.state.busy = false;
      this.changed();
    }
  }

  // A file the native side knows: the save dialog first, then the native
  // side converts the file where it lies and writes the copy; its bytes never
  // come to the page.
  async convertFileInPlace(file, fontId, job) {
    try {
      let path;
      try {
        path = await this.chooseSavePath(file.name, file.id);
      } catch {
        throw SAVE_FAILED;
      }
      if (!path) {
        this.state.statusMessage = MESSAGES.saveCancelledFirst;
        return;
      }
      this.inPlaceJob = job;
      this.cancellingInPlace = false;
      this.changed();
      const converted = await this.native.convertFile({
        id: file.id,
        font: fontId,
        job,
        fixOrder: this.state.fixOrder,
        keepOtherFonts: this.state.keepOtherFonts,
        path,
      });
      this.state.progress = 100;
      this.state.fileHint = converted.hint || null;
      if (this.state.fileHint) this.state.dismissedHint = '';
      this.showSaved(converted.path, MESSAGES.convertedAndSaved + converted.name, MESSAGES.convertedAndSavedIn);
    } catch (failure) {
      if (this.cancellingInPlace) {
        this.state.statusMessage = MESSAGES.conversionCancelled;
      } else {
        this.state.errorMessage = MESSAGES.conversionFailed + (messageOf(failure) || MESSAGES.noFailureMessage);
      }
      this.state.progress = 0;
    } finally {
      this.runningJob = null;
      this.inPlaceJob = null;
      this.cancellingInPlace = false;
      this.state.busy = false;
      this.changed();
    }
  }

  // Stops the file being converted where it lies; nothing is written.
  cancelConversion() {
    if (this.inPlaceJob === null || this.cancellingInPlace) return;
    this.cancellingInPlace = true;
    this.native.cancel(this.inPlaceJob).catch(() => {});
    this.changed();
  }

  // A progress event of the native side: { job, percent }, for a file of
  // the list or for the one file converted on its own.
  progressReported({ job, percent }) {
    const entry = this.batchJobs.get(job);
    if (entry) entry.percent = percent;
    else if (job === this.runningJob) this.state.progress = percent;
    else return;
    this.changed();
  }
}
