// Builds the third-party licence notices: the page's production npm dependencies (walked from
// package.json through node_modules) and the system libraries the native program links against.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB_DIR = join(dirname(fileURLToPath(import.meta.url)), '..');
const LICENSE_FILE = /^(licen[cs]e|copying)(\.(md|txt|markdown))?$/i;

// Debian packages of the libraries the native side links; their copyright files carry the texts.
const NATIVE_LIBRARIES = [
  ['GTK 3', 'libgtk-3-0'],
  ['WebKitGTK', 'libwebkit2gtk-4.1-0'],
  ['GLib', 'libglib2.0-0'],
  ['libsecret', 'libsecret-1-0'],
  ['libcurl', 'libcurl4'],
  ['OpenSSL', 'libssl3'],
  ['Brotli', 'libbrotli1'],
  ['libsodium', 'libsodium23'],
  ['libuuid', 'libuuid1'],
  ['Ayatana AppIndicator', 'libayatana-appindicator3-1'],
  ['JSON for Modern C++', 'nlohmann-json3-dev'],
  ['cpp-httplib', 'libcpp-httplib-dev'],
];

function readJson(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

function licenseText(dir) {
  let names = [];
  try {
    names = readdirSync(dir).filter((n) => LICENSE_FILE.test(n)).sort();
  } catch {
    return '';
  }
  return names.map((n) => readFileSync(join(dir, n), 'utf8').trim()).join('\n\n');
}

/** Production dependencies of the page, each once, sorted by name. */
export function pageDependencies(webDir = WEB_DIR) {
  const root = readJson(join(webDir, 'package.json'));
  const seen = new Map();
  const queue = Object.keys(root.dependencies ?? {});
  while (queue.length > 0) {
    const name = queue.shift();
    if (seen.has(name)) continue;
    const dir = join(webDir, 'node_modules', name);
    const pkgPath = join(dir, 'package.json');
    if (!existsSync(pkgPath)) continue;
    const pkg = readJson(pkgPath);
    const license = typeof pkg.license === 'string' ? pkg.license : (pkg.license?.type ?? 'see text');
    seen.set(name, { name, version: pkg.version ?? '', license, text: licenseText(dir) });
    queue.push(...Object.keys(pkg.dependencies ?? {}));
  }
  return [...seen.values()].sort((a, b) => a.name.localeCompare(b.name));
}

function nativeSection() {
  return NATIVE_LIBRARIES.map(([title, pkg]) => {
    const path = `/usr/share/doc/${pkg}/copyright`;
    const text = existsSync(path) ? readFileSync(path, 'utf8').trim() : `See ${path} on the build system.`;
    return `${title} (Debian package ${pkg})\n\n${text}`;
  });
}

export function buildNotices(now = new Date()) {
  const rule = '-'.repeat(72);
  const parts = [
    'Korvane Drive - third-party licenses',
    '',
    'Korvane Drive includes the software listed below. Each component is used under the licence',
    'that follows its name.',
    '',
    `Generated ${now.toISOString().slice(0, 10)}`,
    '',
    '='.repeat(72),
    'The page',
    '='.repeat(72),
  ];
  for (const dep of pageDependencies()) {
    parts.push('', rule, `${dep.name} ${dep.version} (${dep.license})`, rule, '', dep.text || `Licensed under ${dep.license}.`);
  }
  parts.push('', '='.repeat(72), 'The native program', '='.repeat(72));
  for (const block of nativeSection()) parts.push('', rule, block);
  return parts.join('\n') + '\n';
}
