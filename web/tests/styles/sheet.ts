// The page's style sheet as one text: index.css with its @import lines resolved in order.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const STYLES = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/styles');

function flatten(file: string, seen: Set<string>): string {
  if (seen.has(file)) return '';
  seen.add(file);
  const text = readFileSync(file, 'utf8');
  return text.replace(/^@import\s+"([^"]+)";\s*$/gm, (_line, target: string) => flatten(join(dirname(file), target), seen));
}

export function pageStyleSheet(): string {
  return flatten(join(STYLES, 'index.css'), new Set());
}
