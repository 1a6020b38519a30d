import { describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../../../native/localStore';
import { parseJournal, readJournal } from './journal';
import { MemoryStorage } from './memoryWorld';

const node = (id: string, mtime = 5) => ({ remoteId: id, remoteUpdatedAt: 'u', size: 3, mtime });
const download = { kind: 'download', path: 'd.txt', id: 'f4', updatedAt: 'u', from: 9, beside: ['d (cloud copy).txt'] };

describe('the journal as the next run reads it', () => {
  it('puts back the last record of each path, the downloads still waiting and the transfers never answered', () => {
    const journal = parseJournal([
      JSON.stringify({ s: 'a.txt', n: node('f1') }),
      JSON.stringify({ s: 'a.txt', n: node('f1', 6) }), // the later line wins
      JSON.stringify({ s: 'gone.txt', n: null }),
      JSON.stringify({ d: 'b.txt', n: node('f2', 0), at: 7 }),
      JSON.stringify({ d: 'c.txt', n: node('f3', 0), at: 7 }),
      JSON.stringify({ s: 'c.txt', n: node('f3', 8) }), // its rescan came: no longer waiting
      JSON.stringify({ k: 1, p: download }),
      JSON.stringify({ k: 2, p: { ...download, path: 'e.txt' } }),
      JSON.stringify({ x: 2 }), // answered
      '{"s":"cut.txt","n":', // a line that does not read
      JSON.stringify({ s: 'bad.txt', n: { remoteId: 7 } }),
      JSON.stringify({ k: 3, p: { kind: 'download', path: 'x.txt' } }),
    ]);
    expect([...journal.states]).toEqual([
      ['a.txt', node('f1', 6)],
      ['gone.txt', null],
      ['c.txt', node('f3', 8)],
    ]);
    expect([...journal.downloads]).toEqual([['b.txt', [node('f2', 0), 7]]]);
    expect(journal.pending).toEqual([download]);
  });

  it("reads another account's or another root's journal as empty", () => {
    const storage = new MemoryStorage();
    storage.set(STORAGE_KEYS.syncJournal, `J1${JSON.stringify(['acct', '/home/a/Korvane Drive'])}\n${JSON.stringify({ s: 'a.txt', n: node('f1') })}`);
    expect(readJournal(storage, { account: 'acct', root: '/home/a/Korvane Drive' }).states.size).toBe(1);
    for (const owner of [
      { account: 'other', root: '/home/a/Korvane Drive' },
      { account: 'acct', root: '/home/b/Korvane Drive' },
    ]) {
      expect(readJournal(storage, owner).states.size).toBe(0);
    }
  });
});
