// A selection of N files (default 1,000) moved and trashed through the page's own actions, against
// the request floor: the same requests sent one after another with plain fetch, nothing else done.
// Also records the longest stall of the page's thread while an action runs (a 5 ms timer's lateness).
//   N=1000 bash scripts/bench-bulk-actions.sh
import { expect, it } from 'vitest';
import { installFakeNative } from '../tests/fakeNative';
import { recordingContext } from '../tests/actionContext';
import { HAS_SERVICE, SERVICE_URL, newAccount, seedFile } from '../tests/service';
import * as drive from '../src/api/drive';
import type { FileRecord } from '../src/api/records';
import { setTokenStore, storeToken } from '../src/api/session';
import { createStartupStore } from '../src/native/tokenStore';
import { moveItems, trashSelection } from '../src/features/file-ops/itemActions';

const N = Number(process.env.N ?? 1000);

async function seedMany(token: string, count: number): Promise<FileRecord[]> {
  for (let start = 0; start < count; start += 50) {
    const batch = Array.from({ length: Math.min(50, count - start) }, (_, i) =>
      seedFile(token, { name: `f${String(start + i).padStart(5, '0')}.txt`, content: 'x' }),
    );
    await Promise.all(batch);
  }
  const files = (await drive.browseFolder()).files;
  return files.sort((a, b) => a.name.localeCompare(b.name));
}

/** Runs work while a 5 ms timer measures how late the page's thread lets it fire. */
async function timed(work: () => Promise<void>): Promise<{ ms: number; stallMs: number }> {
  let last = performance.now();
  let stallMs = 0;
  const probe = setInterval(() => {
    const now = performance.now();
    stallMs = Math.max(stallMs, now - last - 5);
    last = now;
  }, 5);
  const start = performance.now();
  await work();
  const ms = performance.now() - start;
  clearInterval(probe);
  return { ms, stallMs };
}

async function floor(method: string, token: string, paths: string[], body?: (i: number) => string): Promise<number> {
  // Timed the same way as the page's actions, probe included.
  const { ms } = await timed(async () => {
    for (const [i, path] of paths.entries()) {
      const init: RequestInit = { method, headers: { Authorization: `Bearer ${token}` } };
      if (body) {
        init.body = body(i);
        init.headers = { ...init.headers, 'Content-Type': 'application/json' };
      }
      const reply = await fetch(`${SERVICE_URL}/api${path}`, init);
      await reply.arrayBuffer();
    }
  });
  return ms;
}

interface Round {
  move: { ms: number; stallMs: number };
  trash: { ms: number; stallMs: number };
}

/** One account of N files moved into a folder, then moved to the Trash, by the page or by the floor. */
async function round(byPage: boolean): Promise<Round> {
  const token = (await newAccount()).token;
  storeToken(token);
  const files = await seedMany(token, N);
  await drive.createFolder('Target');
  const target = (await drive.browseFolder()).folders[0]!.id;
  if (byPage) {
    const ctx = recordingContext();
    const move = await timed(() => moveItems(ctx, { files, folders: [] }, target));
    const trash = await timed(() => trashSelection(ctx, { files, folders: [] }));
    expect(ctx.notices).toEqual([`Moved ${N} items.`, `Moved ${N} items to Trash.`]);
    expect((await drive.listTrash()).files).toHaveLength(N);
    return { move, trash };
  }
  const move = await floor('PATCH', token, files.map((f) => `/storage/files/${f.id}/move`), () => JSON.stringify({ folderId: target }));
  const trash = await floor('DELETE', token, files.map((f) => `/storage/files/${f.id}`));
  return { move: { ms: move, stallMs: 0 }, trash: { ms: trash, stallMs: 0 } };
}

it.skipIf(!HAS_SERVICE)(`moves and trashes ${N} files`, async () => {
  setTokenStore(createStartupStore());
  installFakeNative({ 'plugin:dialog|message': true });
  // Alternate page and floor so that a fuller store or a busy machine weighs on both alike.
  const rounds: { page: Round; floor: Round }[] = [];
  for (let i = 0; i < 2; i += 1) rounds.push({ page: await round(true), floor: await round(false) });
  const best = (pick: (r: { page: Round; floor: Round }) => number) => Math.min(...rounds.map(pick));

  const line = (what: 'move' | 'trash') => {
    const page = best((r) => r.page[what].ms);
    const floorMs = best((r) => r.floor[what].ms);
    const stall = Math.max(...rounds.map((r) => r.page[what].stallMs));
    return `${what.padEnd(5)}: page ${page.toFixed(0)} ms, floor ${floorMs.toFixed(0)} ms, ratio ${(page / floorMs).toFixed(2)}, longest stall ${stall.toFixed(1)} ms`;
  };
  console.log(`[bench] ${N} files, best of ${rounds.length} alternating rounds`);
  console.log(`[bench] ${line('move')}`);
  console.log(`[bench] ${line('trash')}`);
});
