// Converts a UTF-8 file with the tables applied by Node.js's own regular
// expressions, and writes the result to standard output.
//
//   node bench/node_convert.mjs TABLE_DIR FONT FILE
import { readFileSync, writeSync } from 'node:fs';
import { loadReference } from '../tests/differential/reference.mjs';

const [tableDir, font, file] = process.argv.slice(2);
const { fonts } = loadReference(tableDir);
const output = Buffer.from(fonts[font](readFileSync(file, 'utf8')), 'utf8');
for (let written = 0; written < output.length; ) written += writeSync(1, output, written);
