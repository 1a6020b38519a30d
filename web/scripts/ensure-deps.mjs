// Installs the page's npm packages with `npm ci` when package-lock.json differs from the one that
// node_modules was installed from. Run under a lock (CMake wraps it in flock), since every build
// folder shares web/node_modules.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const lockHash = createHash('sha256').update(readFileSync(join(webDir, 'package-lock.json'))).digest('hex');
const marker = join(webDir, 'node_modules', '.kwd-lock-sha256');

if (existsSync(marker) && readFileSync(marker, 'utf8').trim() === lockHash) {
  console.log('[web] node_modules up to date');
  process.exit(0);
}

console.log('[web] npm ci');
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
const result = spawnSync(npm, ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: webDir, stdio: 'inherit' });
if (result.status !== 0) {
  console.error('[web] npm ci failed');
  process.exit(result.status ?? 1);
}
writeFileSync(marker, lockHash + '\n');
