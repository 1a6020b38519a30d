// The compact stored form of the records and the folder map. Local storage holds text and counts its
// quota in UTF-16 units, so the records are written as bytes (sorted paths and ids front-coded,
// numbers as varints) and the bytes packed 15 bits to a character, in the range U+0800..U+87FF (no
// surrogates, no control characters). About four times denser than the JSON map.
import type { SyncFolderEntry, SyncNode } from './types';

const CHAR_BASE = 0x0800;
const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

class ByteWriter {
  private bytes = new Uint8Array(1 << 16);
  length = 0;

  private room(n: number): void {
    if (this.length + n <= this.bytes.length) return;
    let size = this.bytes.length * 2;
    while (size < this.length + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.bytes.subarray(0, this.length));
    this.bytes = next;
  }

  /** A non-negative integer up to 2^53, seven bits a byte. */
  uint(value: number): void {
    if (!Number.isSafeInteger(value) || value < 0) throw new Error(`not a stored count: ${value}`);
    this.room(8);
    let v = value;
    while (v >= 0x80) {
      this.bytes[this.length++] = (v % 0x80) | 0x80;
      v = Math.floor(v / 0x80);
    }
    this.bytes[this.length++] = v;
  }

  int(value: number): void {
    this.uint(value < 0 ? -value * 2 - 1 : value * 2);
  }

  text(value: string): void {
    // Room for the bytes, their length and a scratch gap, so the varint below never reallocates.
    this.room(value.length * 3 + 24);
    const scratch = this.length + 8;
    const { written } = encoder.encodeInto(value, this.bytes.subarray(scratch));
    this.uint(written);
    this.bytes.copyWithin(this.length, scratch, scratch + written);
    this.length += written;
  }

  /** The text after the part it shares with the previous one (never splitting a surrogate pair). */
  frontCoded(value: string, previous: string): void {
    let shared = 0;
    const limit = Math.min(value.length, previous.length);
    while (shared < limit && value.charCodeAt(shared) === previous.charCodeAt(shared)) shared += 1;
    if (shared > 0 && isHighSurrogate(value.charCodeAt(shared - 1))) shared -= 1;
    this.uint(shared);
    this.text(value.slice(shared));
  }

  view(): Uint8Array {
    return this.bytes.subarray(0, this.length);
  }
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

class ByteReader {
  private at = 0;
  constructor(private readonly bytes: Uint8Array) {}

  uint(): number {
    let value = 0;
    let scale = 1;
    for (;;) {
      if (this.at >= this.bytes.length) throw new Error('stored records end early');
      const byte = this.bytes[this.at++] as number;
      value += (byte & 0x7f) * scale;
      if (byte < 0x80) return value;
      scale *= 0x80;
      if (scale > 2 ** 56) throw new Error('stored number too long');
    }
  }

  int(): number {
    const v = this.uint();
    return v % 2 === 1 ? -(v + 1) / 2 : v / 2;
  }

  text(): string {
    const n = this.uint();
    if (this.at + n > this.bytes.length) throw new Error('stored records end early');
    const value = decoder.decode(this.bytes.subarray(this.at, this.at + n));
    this.at += n;
    return value;
  }

  frontCoded(previous: string): string {
    const shared = this.uint();
    if (shared > previous.length) throw new Error('stored records are damaged');
    return previous.slice(0, shared) + this.text();
  }

  atEnd(): boolean {
    return this.at === this.bytes.length;
  }
}

/** Bytes as text, 15 bits a character; the byte count goes first so the padding is never read. */
export function packBytes(bytes: Uint8Array): string {
  const out: number[] = [];
  const chunks: string[] = [];
  const flush = () => {
    chunks.push(String.fromCharCode(...out));
    out.length = 0;
  };
  const n = bytes.length;
  out.push(CHAR_BASE + (n % 0x8000), CHAR_BASE + Math.floor(n / 0x8000) % 0x8000, CHAR_BASE + Math.floor(n / 0x40000000));
  let acc = 0;
  let bits = 0;
  for (let i = 0; i < n; i += 1) {
    acc = (acc << 8) | (bytes[i] as number);
    bits += 8;
    if (bits >= 15) {
      bits -= 15;
      out.push(CHAR_BASE + ((acc >>> bits) & 0x7fff));
      acc &= (1 << bits) - 1;
      if (out.length >= 8192) flush();
    }
  }
  if (bits > 0) out.push(CHAR_BASE + ((acc << (15 - bits)) & 0x7fff));
  flush();
  return chunks.join('');
}

export function unpackBytes(text: string): Uint8Array {
  if (text.length < 3) throw new Error('stored records are damaged');
  const digit = (i: number) => {
    const v = text.charCodeAt(i) - CHAR_BASE;
    if (v < 0 || v > 0x7fff) throw new Error('stored records are damaged');
    return v;
  };
  const n = digit(0) + digit(1) * 0x8000 + digit(2) * 0x40000000;
  if (Math.ceil((n * 8) / 15) !== text.length - 3) throw new Error('stored records are damaged');
  const bytes = new Uint8Array(n);
  let acc = 0;
  let bits = 0;
  let at = 0;
  for (let i = 3; i < text.length && at < n; i += 1) {
    acc = (acc << 15) | digit(i);
    bits += 15;
    while (bits >= 8 && at < n) {
      bits -= 8;
      bytes[at++] = (acc >>> bits) & 0xff;
    }
    acc &= (1 << bits) - 1;
  }
  return bytes;
}

const NO_ECHO = 0;
const ECHO_FROM_START = 1;
const ECHO_AFTER = 2;

/** The records, sorted by path. */
export function encodeNodes(nodes: ReadonlyMap<string, SyncNode>): string {
  const paths = [...nodes.keys()].sort();
  const w = new ByteWriter();
  w.uint(paths.length);
  let prevPath = '';
  let prevId = '';
  let prevUpdated = '';
  let prevMtime = 0;
  for (const path of paths) {
    const node = nodes.get(path) as SyncNode;
    w.frontCoded(path, prevPath);
    w.frontCoded(node.remoteId, prevId);
    w.frontCoded(node.remoteUpdatedAt, prevUpdated);
    w.uint(node.size);
    w.int(node.mtime - prevMtime);
    if (node.echoAfter === undefined) {
      w.uint(NO_ECHO);
    } else if (node.echoAfter === null) {
      w.uint(ECHO_FROM_START);
    } else {
      w.uint(ECHO_AFTER);
      w.text(node.echoAfter);
    }
    prevPath = path;
    prevId = node.remoteId;
    prevUpdated = node.remoteUpdatedAt;
    prevMtime = node.mtime;
  }
  return packBytes(w.view());
}

export function decodeNodes(text: string): Map<string, SyncNode> {
  const r = new ByteReader(unpackBytes(text));
  const count = r.uint();
  const nodes = new Map<string, SyncNode>();
  let prevPath = '';
  let prevId = '';
  let prevUpdated = '';
  let prevMtime = 0;
  for (let i = 0; i < count; i += 1) {
    const path = r.frontCoded(prevPath);
    const remoteId = r.frontCoded(prevId);
    const remoteUpdatedAt = r.frontCoded(prevUpdated);
    const size = r.uint();
    const mtime = prevMtime + r.int();
    const node: SyncNode = { remoteId, remoteUpdatedAt, size, mtime };
    const echo = r.uint();
    if (echo === ECHO_FROM_START) node.echoAfter = null;
    else if (echo === ECHO_AFTER) node.echoAfter = r.text();
    else if (echo !== NO_ECHO) throw new Error('stored records are damaged');
    nodes.set(path, node);
    prevPath = path;
    prevId = remoteId;
    prevUpdated = remoteUpdatedAt;
    prevMtime = mtime;
  }
  if (!r.atEnd()) throw new Error('stored records are damaged');
  return nodes;
}

/** The folder map, sorted by id. */
export function encodeFolders(folders: ReadonlyMap<string, SyncFolderEntry>): string {
  const ids = [...folders.keys()].sort();
  const w = new ByteWriter();
  w.uint(ids.length);
  let prevId = '';
  for (const id of ids) {
    const entry = folders.get(id) as SyncFolderEntry;
    w.frontCoded(id, prevId);
    w.text(entry.name);
    if (entry.parentId === null) {
      w.uint(0);
    } else {
      w.uint(1);
      w.frontCoded(entry.parentId, id);
    }
    prevId = id;
  }
  return packBytes(w.view());
}

export function decodeFolders(text: string): Map<string, SyncFolderEntry> {
  const r = new ByteReader(unpackBytes(text));
  const count = r.uint();
  const folders = new Map<string, SyncFolderEntry>();
  let prevId = '';
  for (let i = 0; i < count; i += 1) {
    const id = r.frontCoded(prevId);
    const name = r.text();
    const hasParent = r.uint();
    if (hasParent > 1) throw new Error('stored folder map is damaged');
    const parentId = hasParent === 1 ? r.frontCoded(id) : null;
    folders.set(id, { name, parentId });
    prevId = id;
  }
  if (!r.atEnd()) throw new Error('stored folder map is damaged');
  return folders;
}
