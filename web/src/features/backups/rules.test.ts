import { describe, expect, it, vi } from 'vitest';
import type { BackupSource, BackupStatus } from '../../native/records';
import { addBackupFolders, backupMeta, backupMetaText, folderCountLabel, pickedPaths, type AddFoldersSteps } from './rules';

const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
const source = (change: Partial<BackupSource> = {}): BackupSource => ({
  id: 's1',
  path: '/home/ada/Pictures',
  name: 'Pictures',
  driveRootId: 'f1',
  paused: false,
  lastRun: NOW / 1000 - 10,
  fileCount: 3,
  byteSize: 2048,
  ...change,
});
const status = (state: BackupStatus['state'], uploaded = 0, scanned = 0): BackupStatus => ({ id: 's1', state, uploaded, scanned, error: null });

describe('the meta line of a backup card', () => {
  it.each([
    ['never run', source({ lastRun: 0 }), undefined, 'Not backed up yet'],
    ['never run and paused', source({ lastRun: 0, paused: true }), undefined, 'Not backed up yet · paused'],
    ['finished just now', source(), status('done', 3, 3), 'Up to date · 3 files · 2.0 KB · backed up just now'],
    ['one file still says files', source({ fileCount: 1 }), undefined, 'Up to date · 1 files · 2.0 KB · backed up just now'],
    ['running counts uploads', source(), status('running', 1, 4), 'Backing up… 1 uploaded of 4'],
    ['failed run: no up to date', source(), status('error'), '3 files · 2.0 KB · backed up just now · error'],
    ['paused never up to date', source({ paused: true }), undefined, '3 files · 2.0 KB · backed up just now · paused'],
    ['running while paused', source({ paused: true }), status('running', 0, 2), 'Backing up… 0 uploaded of 2 · paused'],
  ])('%s', (_, src, st, text) => {
    expect(backupMetaText(backupMeta(src, st, NOW))).toBe(text);
  });

  it('counts folders with the plural', () => {
    expect([0, 1, 2].map(folderCountLabel)).toEqual(['0 folders', '1 folder', '2 folders']);
  });

  it('reads the picker answer as a list', () => {
    expect(pickedPaths(null)).toEqual([]);
    expect(pickedPaths('/a')).toEqual(['/a']);
    expect(pickedPaths(['/a', '/b'])).toEqual(['/a', '/b']);
  });
});

describe('adding backup folders', () => {
  function steps(answer: string | string[] | null, failOn?: string, token: string | null = 'tok') {
    const done: string[] = [];
    const s: AddFoldersSteps & { done: string[] } = {
      done,
      pick: async () => answer,
      token: () => token,
      add: vi.fn(async (_t: string, path: string) => {
        if (path === failOn) throw 'native said no';
        done.push(path);
      }),
      notice: vi.fn(),
      refresh: vi.fn(),
    };
    return s;
  }

  it('adds every folder in order, says how many and re-reads the list', async () => {
    const one = steps('/a');
    await addBackupFolders(one);
    expect(one.notice).toHaveBeenCalledWith('Backing up folder…');
    const three = steps(['/a', '/b', '/c']);
    await addBackupFolders(three);
    expect(three.done).toEqual(['/a', '/b', '/c']);
    expect(three.notice).toHaveBeenCalledWith('Backing up 3 folders…');
    expect(three.refresh).toHaveBeenCalledTimes(1);
  });

  it('stops at the first failure with its sentence and still shows the folders added before it', async () => {
    const s = steps(['/a', '/b', '/c'], '/b');
    await addBackupFolders(s);
    expect(s.done).toEqual(['/a']);
    expect(s.add).toHaveBeenCalledTimes(2);
    expect(s.notice).toHaveBeenCalledWith('Could not add backup folder.');
    expect(s.refresh).toHaveBeenCalledTimes(1);
  });

  it('does nothing when the picker is cancelled or nobody is signed in', async () => {
    for (const s of [steps(null), steps([]), steps('/a', undefined, null)]) {
      await addBackupFolders(s);
      expect(s.add).not.toHaveBeenCalled();
      expect(s.notice).not.toHaveBeenCalled();
    }
  });
});
