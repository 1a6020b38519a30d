// The records of one run: relative path → SyncNode, with the reverse index account id → path that
// keeps one id at one local path, and what changed since the records were stored and the journal written.
import { whole } from './slices';
import type { SyncNode } from './types';

export class NodeTable {
  private readonly byPath: Map<string, SyncNode>;
  private readonly byId = new Map<string, string>();
  /** Paths of downloads whose real size and mtime the rescan has not given yet: never stored. */
  readonly provisional = new Set<string>();
  /** Paths whose record was set, changed or removed since the journal last named them. */
  readonly unjournaled = new Set<string>();
  dirty = false;

  constructor(nodes: Map<string, SyncNode>, index = true) {
    this.byPath = nodes;
    if (index) whole(this.indexSteps());
  }

  /** A table over nodes, its index made in steps between which the page may have its turn. */
  static *build(nodes: Map<string, SyncNode>): Generator<void, NodeTable> {
    const table = new NodeTable(nodes, false);
    yield* table.indexSteps();
    return table;
  }

  private *indexSteps(): Generator<void, void> {
    let n = 0;
    for (const [path, node] of this.byPath) {
      if (++n % 1024 === 0) yield;
      if (node.remoteId === '') continue;
      // A second path holding the same id is left without the id: its file is kept as a file of its own.
      if (this.byId.has(node.remoteId)) {
        node.remoteId = '';
        this.touch(path);
      } else {
        this.byId.set(node.remoteId, path);
      }
    }
  }

  get size(): number {
    return this.byPath.size;
  }

  get(path: string): SyncNode | undefined {
    return this.byPath.get(path);
  }

  pathOf(remoteId: string): string | undefined {
    return remoteId === '' ? undefined : this.byId.get(remoteId);
  }

  set(path: string, node: SyncNode): void {
    const old = this.byPath.get(path);
    if (old && old.remoteId !== '' && this.byId.get(old.remoteId) === path) this.byId.delete(old.remoteId);
    if (node.remoteId !== '') {
      const elsewhere = this.byId.get(node.remoteId);
      if (elsewhere !== undefined && elsewhere !== path) this.delete(elsewhere);
      this.byId.set(node.remoteId, path);
    }
    this.byPath.set(path, node);
    this.provisional.delete(path);
    this.touch(path);
  }

  /** Marks an in-place change of the fields of path's node. */
  touch(path: string): void {
    this.unjournaled.add(path);
    this.dirty = true;
  }

  delete(path: string): void {
    const old = this.byPath.get(path);
    if (!old) return;
    if (old.remoteId !== '' && this.byId.get(old.remoteId) === path) this.byId.delete(old.remoteId);
    this.byPath.delete(path);
    this.provisional.delete(path);
    this.touch(path);
  }

  entries(): IterableIterator<[string, SyncNode]> {
    return this.byPath.entries();
  }

  /** Every record, the provisional downloads among them (leave those out when storing). */
  all(): ReadonlyMap<string, SyncNode> {
    return this.byPath;
  }
}
