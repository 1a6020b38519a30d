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
        expect(code >= 0x0800 && code <= 0x87ff).toBe(true);
      }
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

  it('refuses damaged text instead of reading garbage', () => {
    const text = encodeNodes(new Map([['a.txt', { remoteId: 'f', remoteUpdatedAt: 'u', size: 1, mtime: 1 }]]));
    for (const damaged of ['', 'plain text', text.slice(0, -1), `${text}\u0900`, 'K1{"mode":"all"}']) {
      expect(() => decodeNodes(damaged)).toThrow();
    }
  });
});
