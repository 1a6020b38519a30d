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

  it('refuses damaged text instead of reading garbage', () => {
    const text = encodeNodes(new Map([['a.txt', { remoteId: 'f', remoteUpdatedAt: 'u', size: 1, mtime: 1 }]]));
    for (const damaged of ['', 'plain text', text.slice(0, -1), `${text}\u0900`, `${text}!!`, 'K1{"mode":"all"}']) {
      expect(() => decodeNodes(damaged)).toThrow();
    }
  });
});
