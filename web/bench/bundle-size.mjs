// Size of the built page: raw and Brotli (quality 11) per asset, and the initial load (everything the
// entry document pulls in at start, that is all but the on-demand chunks).
// Usage: node bench/bundle-size.mjs [dist folder]
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = process.argv[2] ?? 'dist';

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }).length;

const index = readFileSync(join(dist, 'index.html'), 'utf8');
let initialRaw = 0;
let initialBr = 0;
console.log('asset\traw\tbrotli\tinitial');
for (const path of files(dist).sort()) {
  const rel = '/' + relative(dist, path);
  const bytes = readFileSync(path);
  const br = brotli(bytes);
  // Only script chunks that the entry document does not name load later (the licence notices).
  const initial = !(rel.endsWith('.js') && !index.includes(rel));
  if (initial) {
    initialRaw += bytes.length;
    initialBr += br;
  }
  console.log(`${rel}\t${bytes.length}\t${br}\t${initial ? 'yes' : 'on demand'}`);
}
console.log(`initial load\t${initialRaw}\t${initialBr}`);
