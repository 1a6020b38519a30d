// Seeded randomised runs: edits, renames, moves and deletions on both sides and failed transfers,
// interleaved with sync runs. After every run no version of any file may be lost and nothing may be
// written outside the root; after two quiet runs both sides hold the same files, and a further run
// moves nothing. A failure names its seed: KWD_SYNC_SEEDS=<seed> replays it.
import { describe, it } from 'vitest';
import { requestSyncStop } from './control';
import { MemoryWorld } from './memoryWorld';
import { runFolderSync } from './run';
import type { SyncSelection } from './types';

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SEEDS = process.env.KWD_SYNC_SEEDS
  ? process.env.KWD_SYNC_SEEDS.split(',').map(Number)
  : Array.from({ length: 60 }, (_, i) => 1000 + i);
const STEPS = 25;

class Trial {
  readonly world = new MemoryWorld();
  private readonly rng: () => number;
  private counter = 0;
  private step = 0;
  private readonly folderIds: string[] = [];

  private selection: SyncSelection = { mode: 'all' };

  constructor(
    readonly seed: number,
    private readonly onlyChosen = false,
  ) {
    this.rng = mulberry32(seed);
    this.world.rng = this.rng;
  }

  private pick<T>(items: readonly T[]): T | undefined {
    return items.length === 0 ? undefined : items[Math.floor(this.rng() * items.length)];
  }

  /** Unique content of a random length (some lengths repeat, so equal sizes happen). */
  private content(): string {
    this.counter += 1;
    const body = `s${this.seed}c${this.counter}`;
    return body.padEnd(8 + Math.floor(this.rng() * 6), '.');
  }

  private name(): string {
    this.counter += 1;
    return `n${this.counter}.txt`;
  }

  fail(message: string): never {
    if (process.env.KWD_SYNC_TRACE) {
      console.log(JSON.stringify(this.world.log.filter((c) => c.op !== 'scan')), JSON.stringify(this.world.feed.filter((e) => e.type === 'file')));
    }
    throw new Error(`seed ${this.seed}, step ${this.step}: ${message} (replay with KWD_SYNC_SEEDS=${this.seed})`);
  }

  setUp(): void {
    const a = this.world.addFolder('A');
    const b = this.world.addFolder('B', a);
    const c = this.world.addFolder('C');
    this.folderIds.push(a, b, c);
    if (this.onlyChosen) this.selection = { mode: 'items', folderIds: [a], fileIds: [] };
    for (let i = 0; i < 4; i += 1) this.world.addFile(this.name(), this.content(), this.pick([null, a, b, c]) ?? null);
    for (let i = 0; i < 3; i += 1) this.world.write(`${this.pick(['', 'A/', 'L/'])}${this.name()}`, this.content());
  }

  private localAction(): void {
    const w = this.world;
    const paths = [...w.localTree().keys()];
    const roll = this.rng();
    const path = this.pick(paths);
    if (roll < 0.3 || path === undefined) {
      w.write(`${this.pick(['', 'A/', 'A/B/', 'C/', 'L/', 'L/M/'])}${this.name()}`, this.content());
    } else if (roll < 0.6) {
      w.write(path, this.content());
    } else if (roll < 0.75) {
      if (paths.length > 1) w.remove(path);
    } else {
      w.rename(path, `${this.pick(['', 'A/', 'C/', 'L/'])}${this.name()}`);
    }
  }

  private accountAction(): void {
    const w = this.world;
    const live = [...w.files.values()].filter((f) => !f.trashed);
    const file = this.pick(live);
    const roll = this.rng();
    if (roll < 0.3 || file === undefined) {
      w.addFile(this.name(), this.content(), this.pick([null, ...this.folderIds]) ?? null);
    } else if (roll < 0.6) {
      w.editFile(file.id, this.content());
    } else if (roll < 0.7) {
      // An edit that keeps the size.
      w.editFile(file.id, `${this.content()}`.slice(0, file.content.length).padEnd(file.content.length, '~'));
    } else if (roll < 0.8) {
      w.deleteFile(file.id);
    } else if (roll < 0.9) {
      w.renameFile(file.id, this.name());
    } else {
      w.renameFile(file.id, file.name, this.pick([null, ...this.folderIds]) ?? null);
    }
  }

  /** Files that ever shared an account path with another at a run's start: kept under two names. */
  private readonly shared = new Set<string>();

  private async run(): Promise<void> {
    const holders = new Map<string, string[]>();
    for (const f of this.world.files.values()) {
      if (f.trashed) continue;
      const path = this.world.accountPath(f);
      holders.set(path, [...(holders.get(path) ?? []), f.id]);
    }
    for (const ids of holders.values()) if (ids.length > 1) for (const id of ids) this.shared.add(id);
    const reports: string[] = [];
    await runFolderSync('tok', this.world.root, (p) => reports.push(p.state), {
      selection: this.selection,
      account: 'acct',
      ports: this.world.ports(),
    });
    this.world.tick();
    if (reports.length === 0) this.fail('a run reported nothing');
  }

  private checkNothingLost(before: Set<string>): void {
    if (this.world.violations.length > 0) this.fail(this.world.violations.join('; '));
    const now = this.world.everywhere();
    for (const content of before) if (!now.has(content)) this.fail(`the version "${content}" was lost`);
  }

  async play(): Promise<void> {
    this.setUp();
    for (this.step = 0; this.step < STEPS; this.step += 1) {
      const actions = 1 + Math.floor(this.rng() * 3);
      for (let i = 0; i < actions; i += 1) {
        if (this.rng() < 0.5) this.localAction();
        else this.accountAction();
      }
      this.world.tick();
      this.world.failRate = this.rng() < 0.3 ? 0.2 : 0;
      const stopAfter = this.rng() < 0.15 ? 1 + Math.floor(this.rng() * 6) : 0;
      let calls = 0;
      this.world.onCall = stopAfter > 0 ? () => void (++calls === stopAfter && requestSyncStop()) : null;
      const before = this.world.current();
      await this.run();
      this.checkNothingLost(before);
    }
    this.world.failRate = 0;
    this.world.onCall = null;
    const before = this.world.current();
    await this.run();
    await this.run();
    this.checkNothingLost(before);
    this.checkSidesEqual();
    const mark = this.world.log.length;
    await this.run();
    const moved = this.world.transfersSince(mark);
    if (moved.length > 0) this.fail(`an idle run moved files: ${JSON.stringify(moved)}`);
  }

  /**
   * The same files with the same content on both sides: equal multisets of contents, and every
   * account path that only one file uses holds that file locally (files that shared a path are kept
   * locally under two names, and may keep them).
   */
  private checkSidesEqual(): void {
    if (this.onlyChosen) return this.checkChosenHere();
    const local = this.world.localTree();
    const live = [...this.world.files.values()].filter((f) => !f.trashed);
    const byPath = new Map<string, string[]>();
    for (const f of live) {
      const path = this.world.accountPath(f);
      byPath.set(path, [...(byPath.get(path) ?? []), this.shared.has(f.id) ? '' : f.content]);
    }
    const sorted = (items: Iterable<string>) => JSON.stringify([...items].sort());
    const trace = () => `\n local   ${sorted([...local].map(([p, c]) => `${p}=${c}`))}\n account ${sorted(live.map((f) => `${this.world.accountPath(f)}=${f.content}`))}`;
    if (sorted(local.values()) !== sorted(live.map((f) => f.content))) this.fail(`the sides differ after two quiet runs:${trace()}`);
    for (const [path, contents] of byPath) {
      if (contents.length === 1 && contents[0] !== '' && local.get(path) !== contents[0]) this.fail(`${path} differs after two quiet runs:${trace()}`);
    }
  }

  /** With only folder A chosen: every account file below A is here with its content. */
  private checkChosenHere(): void {
    const local = this.world.localTree();
    const live = [...this.world.files.values()].filter((f) => !f.trashed);
    const counts = new Map<string, number>();
    for (const f of live) counts.set(this.world.accountPath(f), (counts.get(this.world.accountPath(f)) ?? 0) + 1);
    for (const f of live) {
      const path = this.world.accountPath(f);
      if (!path.startsWith('A/') || this.shared.has(f.id) || counts.get(path) !== 1) continue;
      if (local.get(path) !== f.content) this.fail(`${path} is not here after two quiet runs (account: ${f.content}, here: ${local.get(path)})`);
    }
  }
}

describe('randomised sync runs', () => {
  it(`hold every invariant over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed).play();
  });

  it(`hold every invariant with only one folder chosen over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, true).play();
  });
});
