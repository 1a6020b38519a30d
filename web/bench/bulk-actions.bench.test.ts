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

it.skipIf(!HAS_SERVICE)(`moves and trashes ${N} files`, async () => {
  setTokenStore(createStartupStore());
  installFakeNative({ 'plugin:dialog|message': true });

  // Page first, then the floor: any slowing of a fuller store counts against the floor.
  const pageAccount = (await newAccount()).token;
  storeToken(pageAccount);
  const files = await seedMany(pageAccount, N);
  await drive.createFolder('Target');
  const target = (await drive.browseFolder()).folders[0]!.id;
  const ctx = recordingContext();
  const move = await timed(() => moveItems(ctx, { files, folders: [] }, target));
  const trash = await timed(() => trashSelection(ctx, { files, folders: [] }));

  const floorAccount = (await newAccount()).token;
  storeToken(floorAccount);
  const floorFiles = await seedMany(floorAccount, N);
  await drive.createFolder('Target');
  const floorTarget = (await drive.browseFolder()).folders[0]!.id;
  const moveFloor = await floor('PATCH', floorAccount, floorFiles.map((f) => `/storage/files/${f.id}/move`), () =>
    JSON.stringify({ folderId: floorTarget }),
  );
  const trashFloor = await floor('DELETE', floorAccount, floorFiles.map((f) => `/storage/files/${f.id}`));

  storeToken(pageAccount);
  expect(ctx.notices).toEqual([`Moved ${N} items.`, `Moved ${N} items to Trash.`]);
  expect((await drive.listTrash()).files).toHaveLength(N);

  const line = (what: string, page: { ms: number; stallMs: number }, floorMs: number) =>
    `${what}: page ${page.ms.toFixed(0)} ms, floor ${floorMs.toFixed(0)} ms, ratio ${(page.ms / floorMs).toFixed(2)}, ` +
    `longest stall ${page.stallMs.toFixed(1)} ms`;
  console.log(`[bench] ${N} files`);
  console.log(`[bench] ${line('move ', move, moveFloor)}`);
  console.log(`[bench] ${line('trash', trash, trashFloor)}`);
});
