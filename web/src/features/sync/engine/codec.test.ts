import { describe, expect, it } from 'vitest';
import { decodeFolders, decodeNodes, encodeFolders, encodeNodes, packBytes, unpackBytes } from './codec';
import type { SyncFolderEntry, SyncNode } from './types';

describe('compact stored form', () => {
  it('packs any bytes into safe characters and back', () => {
    for (const length of [0, 1, 2, 14, 15, 16, 255, 4096]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 7919 + length) % 256);
      const text = packBytes(bytes);
      for (let i = 0; i < text.length; i += 1) {
        const code = text.charCodeAt(i);
        // Printable, one byte each in local storage.
        expect((code >= 0x21 && code <= 0x7e) || (code >= 0xa1 && code <= 0xc2)).toBe(true);
      }
      expect(text.length).toBe(Math.ceil((length * 8) / 7));
      expect(unpackBytes(text)).toEqual(bytes);
    }
  });

  it('keeps every record field, odd names and pending echoes included', () => {
    const nodes = new Map<string, SyncNode>([
      ['a/b/report.pdf', { remoteId: 'file_1', remoteUpdatedAt: '2026-12-17T10:00:00.001Z', size: 12, mtime: 1_700_000_000 }],
      ['a/b/report (cloud copy).pdf', { remoteId: 'file_2', remoteUpdatedAt: '', size: 0, mtime: 0, echoAfter: '41' }],
      ['é/😀 emoji.txt', { remoteId: '', remoteUpdatedAt: '', size: 2 ** 40, mtime: -5, echoAfter: null }],
      ['😀/😁.txt', { remoteId: 'x', remoteUpdatedAt: 'y', size: 1, mtime: 2 }],
      ['top.txt', { remoteId: 'file_10', remoteUpdatedAt: '2026-12-17T10:00:00.002Z', size: 3, mtime: 1_700_000_100 }],
    ]);
    expect(decodeNodes(encodeNodes(nodes))).toEqual(nodes);
    const folders = new Map<string, SyncFolderEntry>([
      ['fold_1', { name: 'Docs', parentId: null }],
      ['fold_2', { name: 'Ünïcode 😀', parentId: 'fold_1' }],
      ['other', { name: '', parentId: 'fold_2' }],
    ]);
    expect(decodeFolders(encodeFolders(folders))).toEqual(folders);
  });

  it('keeps ids and timestamps of every shape exactly', () => {
    const ids = ['3f1c2a4b-8d2e-4a7b-9c11-00ff00ff00ff', '3F1C2A4B-8D2E-4A7B-9C11-00FF00FF00FF', 'file-12', 'file-0123', '0', 'x00', '99999999999999999999', 'plain', ''];
    const stamps = ['2026-12-17T10:00:00.001Z', '1969-12-31T23:59:59.999Z', '2026-12-17T10:00:00Z', '2026-02-30T10:00:00.000Z', '17', ''];
    const nodes = new Map<string, SyncNode>();
    ids.forEach((remoteId, i) => stamps.forEach((remoteUpdatedAt, j) => nodes.set(`p${i}-${j}`, { remoteId, remoteUpdatedAt, size: i, mtime: j })));
    expect(decodeNodes(encodeNodes(nodes, 'owner'), 'owner')).toEqual(nodes);
    expect(() => decodeNodes(encodeNodes(nodes, 'owner'), 'someone else')).toThrow();
  });

  it('keeps identities beside records without one, devices that change and inodes in any order', () => {
    const nodes = new Map<string, SyncNode>([
      ['a.txt', { remoteId: 'f1', remoteUpdatedAt: 'u', size: 1, mtime: 10, mtimeNs: 999_999_999, dev: 2049, ino: 5_000_000 }],
      ['b.txt', { remoteId: 'f2', remoteUpdatedAt: 'u', size: 2, mtime: 10 }],
      ['c.txt', { remoteId: 'f3', remoteUpdatedAt: 'u', size: 3, mtime: 11, mtimeNs: 0, dev: 2049, ino: 12, unverified: true, echoAfter: '7' }],
      ['d.txt', { remoteId: 'f4', remoteUpdatedAt: 'u', size: 4, mtime: 12, mtimeNs: 1, dev: 0, ino: 2 ** 52 - 1, echoAfter: null }],
      ['e.txt', { remoteId: 'f5', remoteUpdatedAt: 'u', size: 5, mtime: 12, mtimeNs: 123_456_789, dev: 64_768, ino: 0 }],
    ]);
    expect(decodeNodes(encodeNodes(nodes))).toEqual(nodes);
    // An identity that is not whole, or not exact, is not kept: the record compares by size and time.
    const partial = new Map<string, SyncNode>([
      ['x', { remoteId: 'f', remoteUpdatedAt: 'u', size: 1, mtime: 1, mtimeNs: 5, dev: 3 }],
      ['y', { remoteId: 'f', remoteUpdatedAt: 'u', size: 1, mtime: 1, mtimeNs: 1e9, dev: 3, ino: 4 }],
      ['z', { remoteId: 'f', remoteUpdatedAt: 'u', size: 1, mtime: 1, mtimeNs: 5, dev: 3, ino: 2 ** 53 }],
    ]);
    for (const node of decodeNodes(encodeNodes(partial)).values()) expect(node).toEqual({ remoteId: 'f', remoteUpdatedAt: 'u', size: 1, mtime: 1 });
  });

  it('reads records stored before identities were kept as they were', () => {
    // Stored by the form without identities, for the account "acct" and the default sync folder.
    const stored = "K22w\u00a7G,.g\u00b72,%C\u00beB\u00a1\u00b0Sl\u00b1x<6\u00a7PF|\u00b1HT&}\u00a812/GlzkCOb!\"\u00a52\u00a1\u00a6Zl\u00b1GLb\u00a1\u00b5[)&'<R\u00a1\u00b8S)-W\u00beb\u00b5J8=-gQ)!&T;NgK\u00bf%!!!!!))%U9c\u00a3c\u00b6bi\u00a9!p\u00a6csO;OF?\u00b6b)$\u00c1!\u00c2a@\u00b3-+*/|\u00b7.!\u00a7,*@\u00add!!!>}\u00a8\\lohdq%!#zn7\u00a66_$!!!!I)+!&=-7ljk\u00a78>0(A)+!#!QiE[\u00b2qU\"\u00a3AA";
    expect(stored.startsWith('K2')).toBe(true);
    const nodes = decodeNodes(stored.slice(2), JSON.stringify(['acct', '/home/user/Korvane Drive']));
    expect(nodes).toEqual(
      new Map<string, SyncNode>([
        ['Docs/report (cloud copy).pdf', { remoteId: 'file_2', remoteUpdatedAt: '', size: 0, mtime: -1, echoAfter: '41' }],
        ['Docs/report.pdf', { remoteId: '3f1c2a4b-8d2e-4a7b-9c11-00ff00ff00ff', remoteUpdatedAt: '2026-12-17T10:00:00.001Z', size: 12, mtime: 1_700_000_000 }],
        ['new.txt', { remoteId: 'file_3', remoteUpdatedAt: '', size: 5, mtime: 1_700_000_001, echoAfter: null, unverified: true }],
        ['paired.txt', { remoteId: 'file_4', remoteUpdatedAt: '2026-12-17T10:00:00.002Z', size: 7, mtime: 1_700_000_002, unverified: true }],
      ]),
    );
  });

  it('refuses damaged text instead of reading garbage', () => {
    const text = encodeNodes(new Map([['a.txt', { remoteId: 'f', remoteUpdatedAt: 'u', size: 1, mtime: 1 }]]));
    for (const damaged of ['', 'plain text', text.slice(0, -1), `${text}\u0900`, `${text}!!`, 'K1{"mode":"all"}']) {
      expect(() => decodeNodes(damaged)).toThrow();
    }
  });
});
