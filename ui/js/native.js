// The commands of the native side that the page uses for conversion.

import { invoke, invokeWithBytes } from './bridge.js';

export const native = {
  // The font registry and the application's version:
  // { version, fonts: [{ id, name, displayFont }] in registry order }.
  registry: () => invoke('vesko|fonts'),

  convertText: (text, fontId) => invokeWithBytes('vesko|convert_text', new TextEncoder().encode(text), { font: fontId }),

  // Resolves when the file is acceptable; rejects with the validation message.
  validateFile: (name, size) => invoke('vesko|validate_file', { name, size }),

  // Progress arrives meanwhile as vesko:progress events carrying the job.
  async convertDocument(bytes, name, fontId, job) {
    const answer = await invokeWithBytes('vesko|convert_document', bytes, { name, font: fontId, job });
    return {
      bytes: answer.bytes,
      contentType: answer.headers.get('Vesko-Content-Type'),
      outputName: decodeURIComponent(answer.headers.get('Vesko-Output-Name')),
    };
  },

  async readDroppedFile(id) {
    return (await invoke('vesko|read_dropped_file', { id })).bytes;
  },
};
