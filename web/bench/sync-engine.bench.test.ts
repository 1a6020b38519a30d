// The sync engine's own work, against the in-memory folder and account (whose ports cost a little
// too, so the figures are upper bounds): an idle run over 10,000 and 100,000 records, and runs with
// one change and with a hundred over 100,000, with the longest time the page's thread was held
// without a turn of its event loop; a first upload of 10,000 small files, and how large a folder the
// stored records let the web view's local storage hold.
// Run: npx vitest run --config vitest.bench.config.ts bench/sync-engine.bench.test.ts
import { it } from 'vitest';
import { STORAGE_KEYS } from '../src/native/localStore';
import { decodeNodes, encodeFolders, encodeNodes, encodeNodesSteps } from '../src/features/sync/engine/codec';
import { whole } from '../src/features/sync/engine/slices';
import { MemoryWorld, storedBytes } from '../src/features/sync/engine/memoryWorld';
import { runFolderSync } from '../src/features/sync/engine/run';
import type { SyncFolderEntry, SyncNode, SyncProgress } from '../src/features/sync/engine/types';

const FILES = 10_000;
/** The web view's local storage quota per origin, in bytes (a text below U+0100 takes one a character). */
const QUOTA = 5 * 1024 * 1024;

async function run(world: MemoryWorld): Promise<{ ms: number; end: SyncProgress }> {
  const reports: SyncProgress[] = [];
  const start = performance.now();
  await runFolderSync('tok', world.root, (p) => reports.push(p), { selection: { mode: 'all' }, account: 'bench', ports: world.ports() });
  const ms = performance.now() - start;
  world.tick();
  return { ms, end: reports[reports.length - 1] as SyncProgress };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] as number;
}

/** Realistic relative paths (about 55 characters): a few levels of folders, then a file name. */
function realisticPath(i: number): string {
  return `Documents/Projects/client-${String(i % 97).padStart(2, '0')}/reports-${i % 13}/quarterly-summary-${String(i).padStart(6, '0')}.pdf`;
}

/**
 * A realistic identity: nanoseconds that tell nothing, one device, and inodes near each other within
 * a folder (a file system puts a folder's files in one group), a hundred or so apart in the order of
 * their paths, with a jump between folders.
 */
function identity(i: number): { mtimeNs: number; dev: number; ino: number } {
  const folder = (i % 97) * 13 + (i % 13);
  return { mtimeNs: (i * 2_654_435_761) % 999_999_937, dev: 2049, ino: 12 + ((folder * 8192) % 9_000_000) + Math.floor(i / 1261) * 120 + ((i * 7919) % 100) };
}

function uuid(i: number): string {
  const hex = (i * 2654435761 + 0x9e3779b9).toString(16).padStart(12, '0').slice(-12);
  return `3f1c${hex.slice(0, 4)}-8d2e-4a7b-9c11-${hex}`;
}

/** The process's CPU time so far, in milliseconds (user and system). */
function cpuMs(): number {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

/**
 * Runs work while a timer asks for a turn of the event loop again and again: the longest gap
 * between two turns is the longest task the work held the page's thread for. Beside the wall time,
 * the CPU time the process spent in that gap: on a busy machine the wall time also counts the waits
 * for a processor, the CPU time does not.
 */
async function longestTask<T>(work: () => Promise<T>): Promise<{ result: T; longestMs: number; longestCpuMs: number }> {
  let last = performance.now();
  let lastCpu = cpuMs();
  let longestMs = 0;
  let longestCpuMs = 0;
  let running = true;
  const turn = () => {
    const now = performance.now();
    const cpu = cpuMs();
    longestMs = Math.max(longestMs, now - last);
    longestCpuMs = Math.max(longestCpuMs, cpu - lastCpu);
    last = now;
    lastCpu = cpu;
    if (running) setTimeout(turn, 0);
  };
  setTimeout(turn, 0);
  const result = await work();
  running = false;
  longestMs = Math.max(longestMs, performance.now() - last);
  longestCpuMs = Math.max(longestCpuMs, cpuMs() - lastCpu);
  return { result, longestMs, longestCpuMs };
}

/** A world whose account and folder hold the same files, synced: an idle run moves nothing. */
async function syncedWorld(files: number): Promise<MemoryWorld> {
  const world = new MemoryWorld();
  const folders: string[] = [];
  const folderCount = Math.max(100, files / 100);
  for (let f = 0; f < folderCount; f += 1) folders.push(world.addFolder(`folder-${f}`));
  for (let i = 0; i < files; i += 1) world.addFile(`file-${i}.txt`, `content ${i}`, folders[i % folderCount]);
  await run(world); // first run: downloads
  await run(world); // settles
  return world;
}

async function idleRuns(files: number, runs: number): Promise<void> {
  const world = await syncedWorld(files);
  const times: number[] = [];
  const longest: number[] = [];
  const longestCpu: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    const mark = world.log.length;
    const { result, longestMs, longestCpuMs } = await longestTask(() => run(world));
    if (result.end.state !== 'done' || world.transfersSince(mark).length > 0) throw new Error('the idle run was not idle');
    times.push(result.ms);
    longest.push(longestMs);
    longestCpu.push(longestCpuMs);
  }
  const fmt = (values: number[]) => values.map((t) => t.toFixed(0)).join(', ');
  console.log(
    `idle run over ${files.toLocaleString('en')} records: median ${median(times).toFixed(1)} ms (runs: ${fmt(times)}); ` +
      `longest task ${Math.max(...longest).toFixed(1)} ms (per run: ${fmt(longest)}; CPU ${fmt(longestCpu)})`,
  );
}

it('idle run over 10,000 records', async () => {
  await idleRuns(FILES, 7);
});

it('idle run over 100,000 records', async () => {
  await idleRuns(100_000, 3);
});

it('runs with one change and with a hundred over 100,000 records (the records stored again)', async () => {
  const world = await syncedWorld(100_000);
  const ids = [...world.files.keys()];
  for (const changes of [1, 100]) {
    const downloads = world.log.filter((c) => c.op === 'download').length;
    for (let i = 0; i < changes; i += 1) world.editFile(ids[(i * 997) % ids.length] as string, `changed in the account ${changes}.${i}`);
    const { result, longestMs, longestCpuMs } = await longestTask(() => run(world));
    if (result.end.state !== 'done' || world.log.filter((c) => c.op === 'download').length !== downloads + changes) throw new Error('the changes did not come down');
    const what = changes === 1 ? 'one change' : `${changes} changes`;
    console.log(`a run with ${what} over 100,000 records: ${result.ms.toFixed(0)} ms; longest task ${longestMs.toFixed(1)} ms (CPU ${longestCpuMs.toFixed(1)} ms)`);
  }
  // The scan's answer reaches the page as one message: reading it is a task of its own (the bridge's).
  const answer = JSON.stringify(
    [...world.local.entries()].map(([relPath, file]) => ({ relPath, absPath: `${world.root}/${relPath}`, size: file.content.length, mtime: file.mtime, ...world.identityOf(file) })),
  );
  const start = performance.now();
  JSON.parse(answer);
  console.log(`reading a scan answer of 100,000 files (${(answer.length / 1e6).toFixed(1)} MB of JSON): ${(performance.now() - start).toFixed(0)} ms`);
});

it('first upload of 10,000 small files', async () => {
  const world = new MemoryWorld();
  for (let i = 0; i < FILES; i += 1) world.write(`dir-${i % 50}/file-${i}.txt`, `c${i}`);
  const { ms, end } = await run(world);
  if (end.state !== 'done' || world.log.filter((c) => c.op === 'upload').length !== FILES) throw new Error('not every file went up');
  console.log(`first upload of ${FILES} files: ${ms.toFixed(0)} ms, ${(ms / FILES).toFixed(3)} ms per file (in-memory transfers included)`);
  const second = await run(world);
  console.log(`the run after it (echoes of the uploads): ${second.ms.toFixed(0)} ms`);
});

it('largest folder whose records fit local storage', () => {
  const records = (n: number) => {
    const nodes = new Map<string, SyncNode>();
    for (let i = 0; i < n; i += 1) {
      nodes.set(realisticPath(i), {
        remoteId: uuid(i),
        remoteUpdatedAt: new Date(1_765_000_000_000 + i * 7919).toISOString(),
        size: 10_000 + ((i * 7919) % 5_000_000),
        mtime: 1_765_000_000 + ((i * 104_729) % 30_000_000),
        ...identity(i),
      });
    }
    return nodes;
  };
  const folders = (n: number) => {
    const map = new Map<string, SyncFolderEntry>();
    // One folder per 20 files, as in the paths above.
    for (let i = 0; i < Math.ceil(n / 20); i += 1) map.set(uuid(1_000_000 + i), { name: `reports-${i % 13}`, parentId: i === 0 ? null : uuid(1_000_000 + Math.floor(i / 13)) });
    return map;
  };
  const head = JSON.stringify(['0b9f6c1e-4f3a-4d2b-8a77-5e1d2c3b4a59', '/home/someone/Korvane Drive']);
  // Records that do not fit with their identities are stored without those they can spare.
  const size = (n: number, spared = false) =>
    storedBytes(STORAGE_KEYS.syncNodes) +
    storedBytes(`K2${spared ? whole(encodeNodesSteps(records(n), head, undefined, () => true)) : encodeNodes(records(n), head)}`) +
    storedBytes(STORAGE_KEYS.syncFolders) +
    storedBytes(`K2${encodeFolders(folders(n), head)}`);
  const jsonSize = (n: number) => storedBytes(JSON.stringify(Object.fromEntries(records(n))));
  // Room for the other keys of the page (token, settings, cursor): 20,000 characters.
  const budget = QUOTA - 20_000;
  const largest = (spared: boolean) => {
    let low = 1_000;
    let high = 1_000_000;
    while (high - low > 500) {
      const mid = Math.floor((low + high) / 2);
      if (size(mid, spared) <= budget) low = mid;
      else high = mid;
    }
    return low;
  };
  for (const spared of [false, true]) {
    console.log(
      `stored records${spared ? ' without identities' : ''}: ${(size(100_000, spared) / 100_000).toFixed(1)} bytes per file (the JSON record map: ${(jsonSize(10_000) / 10_000).toFixed(1)}); ` +
        `100,000 files take ${size(100_000, spared).toLocaleString('en')} bytes of ${QUOTA.toLocaleString('en')}; the largest folder that fits is about ${largest(spared).toLocaleString('en')} files`,
    );
  }
  const many = records(100_000);
  let start = performance.now();
  const text = encodeNodes(many, head);
  const encodeMs = performance.now() - start;
  start = performance.now();
  decodeNodes(text, head);
  console.log(`100,000 records: encoded in ${encodeMs.toFixed(0)} ms, decoded in ${(performance.now() - start).toFixed(0)} ms`);
});
