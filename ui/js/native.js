// The commands of the native side that the page uses for conversion.

import { invoke, invokeForText, invokeWithBytes } from './bridge.js';

// The native side's hint about a converted text: { kind, message, fontId }
// ("unicode", "zawgyi", "no-myanmar" or "order"; fontId is the font that the
// "zawgyi" hint suggests), or null.
function hintOf(headers) {
  const kind = headers.get('Vesko-Hint');
  if (!kind) return null;
  return {
    kind,
    message: decodeURIComponent(headers.get('Vesko-Hint-Message') || ''),
    fontId: headers.get('Vesko-Hint-Font') || null,
  };
}

export const native = {
  // The font registry and the application's version:
  // { version, fonts: [{ id, name, displayFont }] in registry order }.
  registry: () => invoke('vesko|fonts'),

  // { text, hint }; fixOrder repairs the vowel order after the conversion.
  async convertText(text, fontId, fixOrder = false) {
    const answer = await invokeForText('vesko|convert_text', new TextEncoder().encode(text), { font: fontId, fixOrder });
    return { text: answer.text, hint: hintOf(answer.headers) };
  },

  // Resolves when the file is acceptable; rejects with the validation message.
  validateFile: (name, size) => invoke('vesko|validate_file', { name, size }),

  // Progress arrives meanwhile as vesko:progress events carrying the job.
  // keepOtherFonts converts only the text set in the chosen font.
  async convertDocument(bytes, name, fontId, job, fixOrder = false, keepOtherFonts = false) {
    const answer = await invokeWithBytes('vesko|convert_document', bytes, { name, font: fontId, job, fixOrder, keepOtherFonts });
    return {
      bytes: answer.bytes,
      contentType: answer.headers.get('Vesko-Content-Type'),
      outputName: decodeURIComponent(answer.headers.get('Vesko-Output-Name')),
      hint: hintOf(answer.headers),
    };
  },

  // The fonts that carry the file's text, the most used first:
  // [{ name, id (a legacy font's id, or null), characters }].
  async scanDocument(bytes, name) {
    return (await invokeWithBytes('vesko|scan_document', bytes, { name })).fonts;
  },

  // The same for a file dropped on the window or chosen in the open dialog,
  // read on the native side.
  async scanFile(id) {
    return (await invoke('vesko|scan_file', { id })).fonts;
  },

  // The bytes of a file dropped on the window or chosen in the open dialog.
  async readDroppedFile(id) {
    return (await invoke('vesko|read_dropped_file', { id })).bytes;
  },

  // Converts a file the native side knows by its id and writes the copy to
  // a path chosen in the save dialog ({ path }) or into a chosen output
  // folder ({ folder }, below the file's own dropped folder). Answers
  // { path, name, hint, skipped } (skipped: an existing copy was kept).
  // Progress arrives meanwhile as vesko:progress events carrying the job.
  async convertFile({ id, font, job, fixOrder = false, keepOtherFonts = false, path, folder }) {
    const args = { id, font, job, fixOrder, keepOtherFonts };
    if (folder !== undefined) args.folder = folder;
    else args.path = path;
    const answer = await invoke('vesko|convert_file', args);
    return {
      path: answer.path,
      name: answer.name,
      skipped: answer.skipped === true,
      hint: answer.hint ? { kind: answer.hint, message: answer.hintMessage || '', fontId: answer.hintFont || null } : null,
    };
  },

  // Stops a running convertFile job; it leaves no file behind.
  cancel: (job) => invoke('vesko|cancel', { job }),

  // The folder dialog for the converted copies: the chosen folder, or null.
  async chooseFolder() {
    const answer = await invoke('vesko|choose_folder');
    return answer ? answer.folder : null;
  },

  // The open dialog: [{ id, name, size }] of the chosen files, none when
  // cancelled. Their folders stay on the native side.
  async chooseFiles() {
    return (await invoke('vesko|choose_files')).files;
  },

  // Opens the file manager on a file saved during this run.
  showInFolder: (path) => invoke('vesko|show_in_folder', { path }),

  // { font, textSize }, either may be left out; kept for the next run.
  remember: (choices) => invoke('vesko|remember', choices),

  // The legacy text, kept for the next run.
  keepText: (text) => invokeWithBytes('vesko|keep_text', new TextEncoder().encode(text), {}),

  // What the last run kept: { font, textSize, text }, each only when kept.
  recall: () => invoke('vesko|recall'),
};
