// The built bundle's size: script and style sheet, raw, gzip and brotli (best levels).
// Run after `npm run build`.

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const dir = join(import.meta.dirname, "..", "dist", "assets");
const rows = [];
for (const name of readdirSync(dir).filter((n) => /\.(js|css)$/.test(n))) {
  const bytes = readFileSync(join(dir, name));
  rows.push({
    file: name,
    raw: bytes.length,
    gzip: gzipSync(bytes, { level: 9 }).length,
    brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  });
}
const fonts = readdirSync(dir).filter((n) => /\.woff2?$/.test(n));
console.table(rows);
console.log(`fonts: ${fonts.length} files, ${fonts.reduce((s, n) => s + readFileSync(join(dir, n)).length, 0)} bytes`);
