// The compact stored form of the records and the folder map. The web view's local storage counts its
// quota in bytes: one per character of a text whose characters all lie below U+0100, two per
// character otherwise. So the records are written as bytes (sorted paths front-coded, ids and
// timestamps in binary when they have a known shape, numbers as varints) and the bytes packed seven
// bits to a character from a fixed alphabet of 128 printable Latin-1 characters: 1.14 bytes of quota
// per byte of records, about four times denser than the JSON map.
import { identityOf } from './identity';
import { sortSteps, whole } from './slices';
import type { SyncFolderEntry, SyncNode } from './types';

/** Records (or characters of packed text) between two steps of the work that may give way to the page. */
const RECORDS_A_STEP = 512;
const CHARACTERS_A_STEP = 1 << 16;

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

/** "!".."~" and "¡".."Â": printable, no spaces, none in U+0080..U+009F. */
const ALPHABET = (() => {
  const codes: number[] = [];
  for (let c = 0x21; c <= 0x7e; c += 1) codes.push(c);
  for (let c = 0xa1; codes.length < 128; c += 1) codes.push(c);
  return Uint8Array.from(codes);
})();
const DIGIT_OF = (() => {
  const table = new Int16Array(256).fill(-1);
  ALPHABET.forEach((code, digit) => (table[code] = digit));
  return table;
})();
// windows-1252 leaves U+00A1..U+00FF and ASCII as they are, and makes one-byte texts in the web view.
const latin1 = new TextDecoder('windows-1252');

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const NUMBERED = /^(.*?)(0|[1-9][0-9]{0,14})$/;
const ISO_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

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

  raw(values: ArrayLike<number>): void {
    this.room(values.length);
    for (let i = 0; i < values.length; i += 1) this.bytes[this.length++] = values[i] as number;
  }

  /** An id: a lower-case UUID as 16 bytes, text ending in a number as its front and the number, else text. */
  id(value: string, previous: string): void {
    if (UUID.test(value)) {
      this.uint(ID_UUID);
      this.room(16);
      for (let i = 0; i < 36; i += 2) {
        if (value.charCodeAt(i) === 0x2d) i += 1; // "-"
        this.bytes[this.length++] = (hexDigit(value.charCodeAt(i)) << 4) | hexDigit(value.charCodeAt(i + 1));
      }
      return;
    }
    const numbered = NUMBERED.exec(value);
    if (numbered) {
      this.uint(ID_NUMBERED);
      this.frontCoded(numbered[1] as string, NUMBERED.exec(previous)?.[1] ?? previous);
      this.uint(Number(numbered[2]));
      return;
    }
    this.uint(ID_TEXT);
    this.frontCoded(value, previous);
  }

  /** A timestamp: an exact ISO time in milliseconds as the difference to the previous one, else text. */
  stamp(value: string, previous: string): void {
    const ms = isoMillis(value);
    if (ms !== null) {
      this.uint(STAMP_ISO);
      this.int(ms - (isoMillis(previous) ?? 0));
      return;
    }
    this.uint(STAMP_TEXT);
    this.frontCoded(value, previous);
  }

  view(): Uint8Array {
    return this.bytes.subarray(0, this.length);
  }
}

const ID_TEXT = 0;
const ID_UUID = 1;
const ID_NUMBERED = 2;
const STAMP_TEXT = 0;
const STAMP_ISO = 1;

function hexDigit(code: number): number {
  return code <= 0x39 ? code - 0x30 : code - 0x57;
}

// Each timestamp is read twice in a row (as a record's value, then as the next one's previous).
let lastIso = '';
let lastIsoMs: number | null = null;

function isoMillis(value: string): number | null {
  if (value === lastIso) return lastIsoMs;
  let ms: number | null = null;
  if (ISO_MS.test(value)) {
    const parsed = Date.parse(value);
    if (Number.isFinite(parsed) && new Date(parsed).toISOString() === value) ms = parsed;
  }
  lastIso = value;
  lastIsoMs = ms;
  return ms;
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

  id(previous: string): string {
    const kind = this.uint();
    if (kind === ID_UUID) {
      if (this.at + 16 > this.bytes.length) throw new Error('stored records end early');
      let hex = '';
      for (let i = 0; i < 16; i += 1) hex += (this.bytes[this.at++] as number).toString(16).padStart(2, '0');
      return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
    }
    if (kind === ID_NUMBERED) {
      const front = this.frontCoded(NUMBERED.exec(previous)?.[1] ?? previous);
      return `${front}${this.uint()}`;
    }
    if (kind !== ID_TEXT) throw new Error('stored records are damaged');
    return this.frontCoded(previous);
  }

  stamp(previous: string): string {
    const kind = this.uint();
    if (kind === STAMP_ISO) {
      const ms = (isoMillis(previous) ?? 0) + this.int();
      const date = new Date(ms);
      if (Number.isNaN(date.getTime())) throw new Error('stored records are damaged');
      return date.toISOString();
    }
    if (kind !== STAMP_TEXT) throw new Error('stored records are damaged');
    return this.frontCoded(previous);
  }

  /** Four bytes, the most significant first. */
  fixed4(): number {
    if (this.at + 4 > this.bytes.length) throw new Error('stored records end early');
    const b = this.bytes;
    const value = (b[this.at] as number) * 0x1000000 + (((b[this.at + 1] as number) << 16) | ((b[this.at + 2] as number) << 8) | (b[this.at + 3] as number));
    this.at += 4;
    return value;
  }

  atEnd(): boolean {
    return this.at === this.bytes.length;
  }
}

/** Bytes as text, seven bits a character; the padding of the last character never makes a byte. */
export function packBytes(bytes: Uint8Array): string {
  return whole(packSteps(bytes));
}

function* packSteps(bytes: Uint8Array): Generator<void, string> {
  const out = new Uint8Array(Math.ceil((bytes.length * 8) / 7));
  let acc = 0;
  let bits = 0;
  let at = 0;
  for (let i = 0; i < bytes.length; i += 1) {
    if (i % CHARACTERS_A_STEP === 0) yield;
    acc = (acc << 8) | (bytes[i] as number);
    bits += 8;
    while (bits >= 7) {
      bits -= 7;
      out[at++] = ALPHABET[(acc >>> bits) & 0x7f] as number;
    }
    acc &= (1 << bits) - 1;
  }
  if (bits > 0) out[at++] = ALPHABET[(acc << (7 - bits)) & 0x7f] as number;
  // Read back as text piece by piece (a few megabytes at once would hold the page's thread).
  let text = '';
  for (let start = 0; start < out.length; start += CHARACTERS_A_STEP) {
    yield;
    text += latin1.decode(out.subarray(start, start + CHARACTERS_A_STEP));
  }
  return text;
}

export function unpackBytes(text: string): Uint8Array {
  return whole(unpackSteps(text));
}

function* unpackSteps(text: string): Generator<void, Uint8Array> {
  const n = Math.floor((text.length * 7) / 8);
  const bytes = new Uint8Array(n);
  let acc = 0;
  let bits = 0;
  let at = 0;
  for (let i = 0; i < text.length; i += 1) {
    if (i % CHARACTERS_A_STEP === 0) yield;
    const code = text.charCodeAt(i);
    const digit = code < 256 ? (DIGIT_OF[code] as number) : -1;
    if (digit < 0) throw new Error('stored records are damaged');
    acc = (acc << 7) | digit;
    bits += 7;
    if (bits >= 8) {
      bits -= 8;
      if (at < n) bytes[at++] = (acc >>> bits) & 0xff;
    }
    acc &= (1 << bits) - 1;
  }
  return bytes;
}

const NO_ECHO = 0;
const ECHO_FROM_START = 1;
const ECHO_AFTER = 2;
const ECHO_KIND = 3;
/** Added to the echo kind of a record matched by size alone. */
const UNVERIFIED = 4;
/**
 * Added for a record with an identity: the nanoseconds follow (four bytes), then the device when
 * NEW_DEVICE says it differs from the last record's with one, then the inode as the difference to
 * that record's. Records stored before identities were kept have neither flag, and read as they are.
 */
const HAS_IDENTITY = 8;
const NEW_DEVICE = 16;
const FLAGS = 32;

/** The records, sorted by path, after a header text (whose account and root they belong to). */
export function encodeNodes(nodes: ReadonlyMap<string, SyncNode>, header = ''): string {
  return whole(encodeNodesSteps(nodes, header));
}

/**
 * encodeNodes in steps between which the page may have its turn; the paths in leaveOut are not
 * written, and a record that spareIdentity picks is written without its identity.
 */
export function* encodeNodesSteps(
  nodes: ReadonlyMap<string, SyncNode>,
  header = '',
  leaveOut?: ReadonlySet<string>,
  spareIdentity?: (path: string, node: SyncNode) => boolean,
): Generator<void, string> {
  const paths = leaveOut === undefined || leaveOut.size === 0 ? [...nodes.keys()] : [...nodes.keys()].filter((path) => !leaveOut.has(path));
  yield;
  yield* sortSteps(paths);
  const w = new ByteWriter();
  w.text(header);
  w.uint(paths.length);
  let prevPath = '';
  let prevId = '';
  let prevUpdated = '';
  let prevMtime = 0;
  let prevDev = 0;
  let prevIno = 0;
  for (const [i, path] of paths.entries()) {
    if (i % RECORDS_A_STEP === 0) yield;
    const node = nodes.get(path) as SyncNode;
    w.frontCoded(path, prevPath);
    w.id(node.remoteId, prevId);
    w.stamp(node.remoteUpdatedAt, prevUpdated);
    w.uint(Math.max(0, node.size)); // a size not known yet (-1) is stored as 0
    w.int(node.mtime - prevMtime);
    const identity = spareIdentity?.(path, node) ? undefined : identityOf(node);
    let flags = node.unverified ? UNVERIFIED : 0;
    if (identity !== undefined) flags += HAS_IDENTITY + (identity.dev === prevDev ? 0 : NEW_DEVICE);
    if (node.echoAfter === undefined) {
      w.uint(NO_ECHO + flags);
    } else if (node.echoAfter === null) {
      w.uint(ECHO_FROM_START + flags);
    } else {
      w.uint(ECHO_AFTER + flags);
      w.text(node.echoAfter);
    }
    if (identity !== undefined) {
      const ns = identity.mtimeNs;
      w.raw([(ns >>> 24) & 0xff, (ns >>> 16) & 0xff, (ns >>> 8) & 0xff, ns & 0xff]);
      if (identity.dev !== prevDev) w.uint(identity.dev);
      w.int(identity.ino - prevIno);
      prevDev = identity.dev;
      prevIno = identity.ino;
    }
    prevPath = path;
    prevId = node.remoteId;
    prevUpdated = node.remoteUpdatedAt;
    prevMtime = node.mtime;
  }
  return yield* packSteps(w.view());
}

export function decodeNodes(text: string, header = ''): Map<string, SyncNode> {
  return whole(decodeNodesSteps(text, header));
}

export function* decodeNodesSteps(text: string, header = ''): Generator<void, Map<string, SyncNode>> {
  const r = new ByteReader(yield* unpackSteps(text));
  if (r.text() !== header) throw new Error('stored records belong elsewhere');
  const count = r.uint();
  const nodes = new Map<string, SyncNode>();
  let prevPath = '';
  let prevId = '';
  let prevUpdated = '';
  let prevMtime = 0;
  let prevDev = 0;
  let prevIno = 0;
  for (let i = 0; i < count; i += 1) {
    if (i % RECORDS_A_STEP === 0) yield;
    const path = r.frontCoded(prevPath);
    const remoteId = r.id(prevId);
    const remoteUpdatedAt = r.stamp(prevUpdated);
    const size = r.uint();
    const mtime = prevMtime + r.int();
    const node: SyncNode = { remoteId, remoteUpdatedAt, size, mtime };
    const flags = r.uint();
    const echo = flags & ECHO_KIND;
    if (flags >= FLAGS || echo > ECHO_AFTER || ((flags & NEW_DEVICE) !== 0 && (flags & HAS_IDENTITY) === 0)) {
      throw new Error('stored records are damaged');
    }
    if ((flags & UNVERIFIED) !== 0) node.unverified = true;
    if (echo === ECHO_FROM_START) node.echoAfter = null;
    else if (echo === ECHO_AFTER) node.echoAfter = r.text();
    if ((flags & HAS_IDENTITY) !== 0) {
      const ns = r.fixed4();
      if ((flags & NEW_DEVICE) !== 0) prevDev = r.uint();
      const ino = prevIno + r.int();
      if (ns >= 1e9 || !Number.isSafeInteger(ino) || ino < 0) throw new Error('stored records are damaged');
      node.mtimeNs = ns;
      node.dev = prevDev;
      node.ino = ino;
      prevIno = ino;
    }
    nodes.set(path, node);
    prevPath = path;
    prevId = remoteId;
    prevUpdated = remoteUpdatedAt;
    prevMtime = mtime;
  }
  if (!r.atEnd()) throw new Error('stored records are damaged');
  return nodes;
}

/** The folder map, sorted by id, after a header text. */
export function encodeFolders(folders: ReadonlyMap<string, SyncFolderEntry>, header = ''): string {
  return whole(encodeFoldersSteps(folders, header));
}

export function* encodeFoldersSteps(folders: ReadonlyMap<string, SyncFolderEntry>, header = ''): Generator<void, string> {
  const ids = [...folders.keys()].sort();
  const w = new ByteWriter();
  w.text(header);
  w.uint(ids.length);
  let prevId = '';
  for (const [i, id] of ids.entries()) {
    if (i % RECORDS_A_STEP === 0) yield;
    const entry = folders.get(id) as SyncFolderEntry;
    w.id(id, prevId);
    w.text(entry.name);
    if (entry.parentId === null) {
      w.uint(0);
    } else {
      w.uint(1);
      w.id(entry.parentId, id);
    }
    prevId = id;
  }
  return yield* packSteps(w.view());
}

export function decodeFolders(text: string, header = ''): Map<string, SyncFolderEntry> {
  return whole(decodeFoldersSteps(text, header));
}

export function* decodeFoldersSteps(text: string, header = ''): Generator<void, Map<string, SyncFolderEntry>> {
  const r = new ByteReader(yield* unpackSteps(text));
  if (r.text() !== header) throw new Error('stored folder map belongs elsewhere');
  const count = r.uint();
  const folders = new Map<string, SyncFolderEntry>();
  let prevId = '';
  for (let i = 0; i < count; i += 1) {
    if (i % RECORDS_A_STEP === 0) yield;
    const id = r.id(prevId);
    const name = r.text();
    const hasParent = r.uint();
    if (hasParent > 1) throw new Error('stored folder map is damaged');
    const parentId = hasParent === 1 ? r.id(id) : null;
    folders.set(id, { name, parentId });
    prevId = id;
  }
  if (!r.atEnd()) throw new Error('stored folder map is damaged');
  return folders;
}

/** The header a packed value (records, folder map or text) was written with, read from its start only. */
export function decodeHeader(text: string): string {
  // A header (account and root) fits in the first few hundred characters; a longer one is read whole.
  const start = text.slice(0, 2048);
  try {
    return new ByteReader(unpackBytes(start)).text();
  } catch (err) {
    if (start.length === text.length) throw err;
    return new ByteReader(unpackBytes(text)).text();
  }
}

/** A short text (the cursor) with its header, in the same packed form. */
export function encodeText(value: string, header = ''): string {
  const w = new ByteWriter();
  w.text(header);
  w.text(value);
  return packBytes(w.view());
}

export function decodeText(text: string, header = ''): string {
  const r = new ByteReader(unpackBytes(text));
  if (r.text() !== header) throw new Error('stored text belongs elsewhere');
  const value = r.text();
  if (!r.atEnd()) throw new Error('stored text is damaged');
  return value;
}
