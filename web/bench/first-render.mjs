// Time to first render of the built page in Debian's chromium: the page is served over loopback HTTP,
// loaded N times in a fresh profile; reports the median time from navigation start to the title bar
// being in the document, and the first contentful paint.
// Usage: node bench/first-render.mjs [dist folder] [runs]
import { createServer } from 'node:http';
import { readFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const dist = process.argv[2] ?? 'dist';
const runs = Number(process.argv[3] ?? 15);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  let file = join(dist, path);
  if (!existsSync(file) || path === '/') file = join(dist, 'index.html');
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), 'kwd-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.KWD_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await context.newPage();
const rendered = [];
const paints = [];
for (let i = 0; i < runs; i += 1) {
  await page.goto(`${url}?run=${i}`, { waitUntil: 'commit' });
  await page.waitForSelector('.titlebar');
  const t = await page.evaluate(() => performance.now());
  rendered.push(t);
  const fcp = await page.evaluate(
    () => new Promise((resolve) => {
      const entry = performance.getEntriesByName('first-contentful-paint')[0];
      if (entry) return resolve(entry.startTime);
      new PerformanceObserver((list) => resolve(list.getEntries()[0].startTime)).observe({ type: 'paint', buffered: true });
    }),
  );
  paints.push(fcp);
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`runs ${runs}: title bar in the document after ${median(rendered).toFixed(1)} ms (median), first contentful paint ${median(paints).toFixed(1)} ms (median)`);
await context.close();
rmSync(profile, { recursive: true, force: true });
server.close();
