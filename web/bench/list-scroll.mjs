// A folder of 10,000 files in the built page, in Debian's chromium: how long the list takes to show,
// how many rows it keeps in the document, and the frame times while it scrolls (list, then grid),
// and a sort. The test service answers the folder listing with the 10,000 files.
// Usage: node bench/list-scroll.mjs [dist folder] [test service program]
/* global window, document, requestAnimationFrame -- used inside the page */
import { createServer } from 'node:http';
import { readFileSync, existsSync, mkdtempSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { extname, join, normalize } from 'node:path';
import { tmpdir } from 'node:os';
import { chromium } from 'playwright-core';

const dist = process.argv[2] ?? 'dist';
const serviceBinary = process.argv[3] ?? '../build/test/testing/service/kwd-test-service';
const COUNT = 10_000;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
  let file = join(dist, path);
  if (!existsSync(file) || path === '/') file = join(dist, 'index.html');
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;
const svc = spawn(serviceBinary, ['--port', '0', '--demo'], { stdio: ['ignore', 'pipe', 'inherit'] });
process.on('exit', () => svc.kill());
const svcUrl = await new Promise((r) => svc.stdout.on('data', (d) => { const m = /listening (http:\/\/\S+)/.exec(String(d)); if (m) r(m[1].replace(/\/+$/, '')); }));
const files = Array.from({ length: COUNT }, (_, i) => ({ id: `f${i}`, name: `file ${i}.pdf`, size: i * 1000, mimeType: i % 2 ? 'application/pdf' : 'image/png', createdAt: new Date(Date.now() - i * 3600e3).toISOString() }));
const body = JSON.stringify({ folder: null, breadcrumb: [], folders: [], files });
await fetch(`${svcUrl}/__admin/faults`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ method: 'GET', path: '/api/storage/browse', count: 20, status: 200, body, contentType: 'application/json' }) });
const ctx = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'kwd-bench-')), { executablePath: process.env.KWD_CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'], viewport: { width: 1280, height: 800 } });
const page = await ctx.newPage();
page.on('pageerror', (e) => console.log('pageerror:', e.message));
await page.addInitScript(([api]) => { window.__KWD_SETTINGS__ = { apiBase: api + '/api', webBase: api }; localStorage.setItem('kx:token', 'demo-token'); }, [svcUrl]);
const t0 = Date.now();
await page.goto(pageUrl);
await page.waitForSelector('[data-id="f0"]', { timeout: 20000 });
console.log('list shown after', Date.now() - t0, 'ms; rows in DOM', await page.locator('.lrow').count());
for (const grid of [false, true]) {
  if (grid) { await page.getByRole('button', { name: 'Grid view' }).click(); await page.waitForTimeout(300); console.log('tiles in DOM', await page.locator('.gtile').count()); }
  const frames = await page.evaluate(async () => {
    const el = document.querySelector('.listwrap');
    const times = [];
    let last = performance.now();
    for (let i = 0; i < 120; i++) {
      el.scrollTop += 400;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now(); times.push(now - last); last = now;
    }
    times.sort((a, b) => a - b);
    return { median: times[60], p95: times[114], max: times[119], rows: document.querySelectorAll('.lrow,.gtile').length, top: el.scrollTop };
  });
  console.log(`${grid ? 'grid' : 'list'} scrolling: frame median ${frames.median.toFixed(1)} ms, p95 ${frames.p95.toFixed(1)} ms, max ${frames.max.toFixed(1)} ms; ${frames.rows} items in the document`);
}
await page.getByRole('button', { name: 'List view' }).click();
const sortMs = await page.evaluate(async () => {
  const start = performance.now();
  [...document.querySelectorAll('.sorth')].find((b) => b.textContent?.startsWith('Size'))?.click();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return performance.now() - start;
});
console.log('sort by size: click to painted', Math.round(sortMs), 'ms');
await ctx.close(); svc.kill(); server.close();
