import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, rejectWith, settle, type FakeNative } from '../../../tests/fakeNative';
import {
  MIRRORED_KEYS,
  cleanUpLegacyDrive,
  clearSyncFolder,
  forgetOnDemandDriveAnswer,
  isOnDemandDriveAvailable,
  mirrorText,
  mountOnDemandDrive,
  parseSelection,
  readJsonKey,
  readQuota,
  readSelection,
  remountOnDemandDrive,
  restoreSettings,
  saveQuota,
  saveSelection,
  setSyncRoot,
  unmountOnDemandDrive,
} from './settings';

const ROOT_STATE = {
  'kx:sync:cursor': '42',
  'kx:sync:nodes': '{"a.txt":{"remoteId":"f1","remoteUpdatedAt":"t","size":1,"mtime":2}}',
  'kx:sync:folders': '{"d1":{"name":"Docs","parentId":null}}',
};

function store(values: Record<string, string>): void {
  for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
}

function stored(...keys: string[]): Record<string, string | null> {
  return Object.fromEntries(keys.map((key) => [key, localStorage.getItem(key)]));
}

/** The object of the last client.json write. */
function lastMirror(fake: FakeNative): Record<string, string> {
  const writes = fake.callsOf('config_set');
  expect(writes.length).toBeGreaterThan(0);
  return JSON.parse(writes[writes.length - 1]!.args.data as string) as Record<string, string>;
}

describe('setters and what each clears', () => {
  let fake: FakeNative;
  beforeEach(() => {
    fake = installFakeNative();
    store({ 'kx:sync:root': '/home/u/Korvane Drive', 'kx:sync:selection': '{"mode":"all"}', ...ROOT_STATE });
  });

  it('setSyncRoot stores the root, drops cursor, records and folder map, keeps the selection', async () => {
    setSyncRoot('/home/u/Other');
    expect(stored('kx:sync:root', 'kx:sync:selection', 'kx:sync:cursor', 'kx:sync:nodes', 'kx:sync:folders')).toEqual({
      'kx:sync:root': '/home/u/Other',
      'kx:sync:selection': '{"mode":"all"}',
      'kx:sync:cursor': null,
      'kx:sync:nodes': null,
      'kx:sync:folders': null,
    });
    await settle();
    expect(lastMirror(fake)['kx:sync:root']).toBe('/home/u/Other');
  });

  it('clearSyncFolder removes the root and its state, keeps the selection', async () => {
    clearSyncFolder();
    expect(stored('kx:sync:root', 'kx:sync:selection', 'kx:sync:cursor', 'kx:sync:nodes', 'kx:sync:folders')).toEqual({
      'kx:sync:root': null,
      'kx:sync:selection': '{"mode":"all"}',
      'kx:sync:cursor': null,
      'kx:sync:nodes': null,
      'kx:sync:folders': null,
    });
    await settle();
    expect(lastMirror(fake)).toEqual({ 'kx:sync:selection': '{"mode":"all"}' });
  });

  it('saveSelection drops only the cursor and stores the keys in order', async () => {
    saveSelection({ mode: 'items', folderIds: ['d1'], fileIds: ['f2', 'f3'] });
    expect(localStorage.getItem('kx:sync:selection')).toBe('{"mode":"items","folderIds":["d1"],"fileIds":["f2","f3"]}');
    expect(stored('kx:sync:cursor', 'kx:sync:nodes', 'kx:sync:folders')).toEqual({
      ...ROOT_STATE,
      'kx:sync:cursor': null,
    });
    await settle();
    expect(lastMirror(fake)['kx:sync:selection']).toBe('{"mode":"items","folderIds":["d1"],"fileIds":["f2","f3"]}');
  });
});

describe('readers', () => {
  const selections: [string, string | null, unknown][] = [
    ['absent', null, { mode: 'all' }],
    ['not JSON', '{mode', { mode: 'all' }],
    ['all', '{"mode":"all"}', { mode: 'all' }],
    ['items', '{"mode":"items","folderIds":["a"],"fileIds":[]}', { mode: 'items', folderIds: ['a'], fileIds: [] }],
    // A damaged list must not read as "nothing chosen", which would take every file off this computer.
    ['items without lists', '{"mode":"items"}', { mode: 'all' }],
    ['items with a non-text id', '{"mode":"items","folderIds":[1],"fileIds":[]}', { mode: 'all' }],
    ['an unknown mode', '{"mode":"some"}', { mode: 'all' }],
    ['null', 'null', { mode: 'all' }],
  ];

  it.each(selections)('a selection stored as %s', (_, text, expected) => {
    expect(parseSelection(text)).toEqual(expected);
    if (text !== null) localStorage.setItem('kx:sync:selection', text);
    expect(readSelection()).toEqual(expected);
  });

  const quotas: [string, string | null, unknown][] = [
    ['absent', null, null],
    ['not JSON', 'x', null],
    ['missing used', '{"total":5}', null],
    ['whole', '{"total":10,"used":4}', { total: 10, used: 4 }],
  ];

  it.each(quotas)('a quota stored as %s', (_, text, expected) => {
    if (text !== null) localStorage.setItem('kx:sync:quota', text);
    expect(readQuota()).toEqual(expected);
  });

  it('readJsonKey falls back on absent, empty and unparsable text', () => {
    expect(readJsonKey('kx:sync:nodes', { fallback: true })).toEqual({ fallback: true });
    localStorage.setItem('kx:sync:nodes', '');
    expect(readJsonKey('kx:sync:nodes', 1)).toBe(1);
    localStorage.setItem('kx:sync:nodes', '{');
    expect(readJsonKey('kx:sync:nodes', 2)).toBe(2);
    localStorage.setItem('kx:sync:nodes', '{"a":1}');
    expect(readJsonKey('kx:sync:nodes', {})).toEqual({ a: 1 });
  });

  it('saveQuota stores the pair and mirrors it', async () => {
    const fake = installFakeNative();
    saveQuota(100, 7);
    expect(localStorage.getItem('kx:sync:quota')).toBe('{"total":100,"used":7}');
    await settle();
    expect(lastMirror(fake)['kx:sync:quota']).toBe('{"total":100,"used":7}');
  });
});

describe('client.json mirror', () => {
  it('holds the stored mirrored keys in their order as texts, and nothing else', () => {
    store({
      'kx:vfs:letter': 'K',
      'kx:sync:quota': '{"total":1,"used":0}',
      'kx:sync:selection': '{"mode":"all"}',
      'kx:sync:root': '/r',
      'kx:sync:nodes': '{}',
      'kx:token': 'secret',
    });
    expect(mirrorText()).toBe(
      '{"kx:sync:root":"/r","kx:sync:selection":"{\\"mode\\":\\"all\\"}","kx:sync:quota":"{\\"total\\":1,\\"used\\":0}","kx:vfs:letter":"K"}',
    );
    expect(Object.keys(JSON.parse(mirrorText()))).toEqual(
      MIRRORED_KEYS.filter((k) => k !== 'kx:sync:driveLetter' && k !== 'kx:sync:driveMode' && k !== 'kx:sync:owner'),
    );
  });

  it('a failing write is ignored', async () => {
    installFakeNative({ config_set: rejectWith('disk full') });
    expect(() => saveQuota(1, 1)).not.toThrow();
    await settle();
    expect(localStorage.getItem('kx:sync:quota')).toBe('{"total":1,"used":1}');
  });
});

describe('restoreSettings', () => {
  const MIRROR = JSON.stringify({
    'kx:sync:root': '/home/u/Korvane Drive',
    'kx:sync:selection': '{"mode":"items","folderIds":["d1"],"fileIds":[]}',
    'kx:sync:quota': '{"total":10,"used":2}',
    'kx:vfs:letter': null,
  });

  it('copies in what local storage lacks, then checks the root', async () => {
    const fake = installFakeNative({ config_get: MIRROR, path_exists: true });
    await restoreSettings();
    expect(stored('kx:sync:root', 'kx:sync:selection', 'kx:sync:quota', 'kx:vfs:letter')).toEqual({
      'kx:sync:root': '/home/u/Korvane Drive',
      'kx:sync:selection': '{"mode":"items","folderIds":["d1"],"fileIds":[]}',
      'kx:sync:quota': '{"total":10,"used":2}',
      'kx:vfs:letter': null,
    });
    expect(fake.callsOf('path_exists').map((c) => c.args)).toEqual([{ path: '/home/u/Korvane Drive' }]);
    expect(fake.callsOf('existing_sync_dir')).toHaveLength(0);
  });

  it('never overwrites what local storage holds', async () => {
    store({ 'kx:sync:root': '/local/root' });
    installFakeNative({ config_get: MIRROR, path_exists: true });
    await restoreSettings();
    expect(localStorage.getItem('kx:sync:root')).toBe('/local/root');
  });

  it.each([
    ['a failing read', rejectWith('no file')],
    ['text that is not JSON', 'not json'],
    ['a JSON list', '["kx:sync:root"]'],
  ])('skips the copy on %s', async (_, answer) => {
    installFakeNative({ config_get: answer, existing_sync_dir: null });
    await restoreSettings();
    expect(localStorage.getItem('kx:sync:root')).toBeNull();
  });

  it('a root whose folder is gone is dropped with its state; the selection stays', async () => {
    store({ 'kx:sync:root': '/gone', 'kx:sync:selection': '{"mode":"all"}', ...ROOT_STATE });
    const fake = installFakeNative({ config_get: '{}', path_exists: false, existing_sync_dir: null });
    await restoreSettings();
    expect(stored('kx:sync:root', 'kx:sync:cursor', 'kx:sync:nodes', 'kx:sync:folders', 'kx:sync:selection')).toEqual({
      'kx:sync:root': null,
      'kx:sync:cursor': null,
      'kx:sync:nodes': null,
      'kx:sync:folders': null,
      'kx:sync:selection': '{"mode":"all"}',
    });
    await settle();
    expect(lastMirror(fake)).toEqual({ 'kx:sync:selection': '{"mode":"all"}' });
  });

  it('a failing existence check keeps the root', async () => {
    store({ 'kx:sync:root': '/r', ...ROOT_STATE });
    installFakeNative({ config_get: '{}', path_exists: rejectWith('boom') });
    await restoreSettings();
    expect(stored('kx:sync:root', 'kx:sync:cursor')).toEqual({ 'kx:sync:root': '/r', 'kx:sync:cursor': '42' });
  });

  it('adopts a non-empty default folder as a new root, dropping state kept from another root', async () => {
    store(ROOT_STATE);
    const fake = installFakeNative({ config_get: '{}', existing_sync_dir: '/home/u/Korvane Drive' });
    await restoreSettings();
    expect(stored('kx:sync:root', 'kx:sync:cursor', 'kx:sync:nodes', 'kx:sync:folders')).toEqual({
      'kx:sync:root': '/home/u/Korvane Drive',
      'kx:sync:cursor': null,
      'kx:sync:nodes': null,
      'kx:sync:folders': null,
    });
    await settle();
    expect(lastMirror(fake)['kx:sync:root']).toBe('/home/u/Korvane Drive');
  });

  it.each([
    ['null', null],
    ['a failure', rejectWith('x')],
  ])('existing_sync_dir answering %s adopts nothing', async (_, answer) => {
    store(ROOT_STATE);
    installFakeNative({ config_get: '{}', existing_sync_dir: answer });
    await restoreSettings();
    expect(stored('kx:sync:root', 'kx:sync:cursor')).toEqual({ 'kx:sync:root': null, 'kx:sync:cursor': '42' });
  });
});

describe('older drive clean-up', () => {
  it.each([
    ['the older virtual drive', { 'kx:sync:driveMode': 'winfsp', 'kx:sync:driveLetter': 'Q' }, [['unmount_vdrive', {}]]],
    ['a letter drive', { 'kx:sync:driveMode': 'letter', 'kx:sync:driveLetter': 'Q' }, [['unmount_drive', { letter: 'Q' }]]],
    ['nothing stored', {}, []],
  ])('%s', async (_, keys, sent) => {
    store(keys);
    const fake = installFakeNative({ unmount_vdrive: rejectWith('poisoned lock: another task failed inside') });
    await cleanUpLegacyDrive();
    expect(fake.calls.filter((c) => c.cmd.startsWith('unmount')).map((c) => [c.cmd, c.args])).toEqual(sent);
    expect(stored('kx:sync:driveMode', 'kx:sync:driveLetter')).toEqual({ 'kx:sync:driveMode': null, 'kx:sync:driveLetter': null });
    expect(fake.callsOf('config_set')).toHaveLength(1);
  });
});

describe('on-demand drive', () => {
  beforeEach(() => forgetOnDemandDriveAnswer());

  it('asks once whether the drive exists, and keeps a failure as false', async () => {
    const fake = installFakeNative({ vdrive_available: rejectWith('x') });
    expect(await isOnDemandDriveAvailable()).toBe(false);
    fake.answer('vdrive_available', true);
    expect(await isOnDemandDriveAvailable()).toBe(false);
    expect(fake.callsOf('vdrive_available')).toHaveLength(1);
  });

  it('mounts with the stored quota, or with token and letter alone', async () => {
    const fake = installFakeNative({ mount_vfs: null });
    await mountOnDemandDrive('t', 'K');
    store({ 'kx:sync:quota': '{"total":9,"used":3}' });
    await mountOnDemandDrive('t', 'L');
    expect(fake.callsOf('mount_vfs').map((c) => c.args)).toEqual([
      { token: 't', letter: 'K' },
      { token: 't', letter: 'L', totalBytes: 9, usedBytes: 3 },
    ]);
    expect(localStorage.getItem('kx:vfs:letter')).toBe('L');
  });

  it('a refused mount stores nothing and reaches the caller', async () => {
    installFakeNative({ mount_vfs: rejectWith('Drive letters are a Windows feature.') });
    await expect(mountOnDemandDrive('t', 'K')).rejects.toBe('Drive letters are a Windows feature.');
    expect(localStorage.getItem('kx:vfs:letter')).toBeNull();
  });

  it('unmount forgets the letter even when the command fails; remount keeps it', async () => {
    store({ 'kx:vfs:letter': 'K' });
    const fake = installFakeNative({ unmount_vfs: rejectWith('x'), mount_vfs: rejectWith('y') });
    await remountOnDemandDrive('t');
    expect(localStorage.getItem('kx:vfs:letter')).toBe('K');
    await unmountOnDemandDrive();
    expect(localStorage.getItem('kx:vfs:letter')).toBeNull();
    await remountOnDemandDrive('t');
    expect(fake.callsOf('mount_vfs')).toHaveLength(1);
  });
});
