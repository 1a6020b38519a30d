// Wrappers against the test service's real routes: what comes back is read as the page reads it.
import { beforeEach, describe, expect, it } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, newAccount } from '../../tests/service';
import { createMemoryStore } from './session';
import * as account from './account';
import * as drive from './drive';
import * as library from './library';
import * as sharing from './sharing';
import { currentToken, setTokenStore, storeToken } from './session';

const DEMO_EMAIL = 'demo@korvane.example';
const DEMO_PASSWORD = 'demo-password';

async function signedIn(): Promise<string> {
  const { token } = await newAccount();
  storeToken(token);
  return token;
}

describe.skipIf(!HAS_SERVICE)(`real routes${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  beforeEach(() => setTokenStore(createMemoryStore()));

  it('signs in with the demo account and reads the user back', async () => {
    const result = await account.signInWithPassword(DEMO_EMAIL, DEMO_PASSWORD);
    expect(result.mfaRequired).toBe(false);
    if (result.mfaRequired) return;
    expect(result.user.email).toBe(DEMO_EMAIL);
    expect(currentToken()).toBeTruthy();
    const me = await account.fetchCurrentUser();
    expect(me?.email).toBe(DEMO_EMAIL);
  });

  it('a wrong password fails with the service\'s message and stores nothing', async () => {
    const failure = await account.signInWithPassword(DEMO_EMAIL, 'wrong').catch((e: unknown) => e as Error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).not.toBe('');
    expect(currentToken()).toBeNull();
  });

  it('an unknown token gets 401 from /auth/me, which signs the page out', async () => {
    storeToken('no-such-token');
    await expect(account.fetchCurrentUser()).resolves.toBeNull();
    expect(currentToken()).toBeNull();
  });

  it('creates, browses, renames, moves, trashes and restores folders', async () => {
    await signedIn();
    await drive.createFolder('Docs');
    const top = await drive.browseFolder();
    expect(top.folder).toBeNull();
    expect(top.breadcrumb).toEqual([]);
    const docs = top.folders.find((f) => f.name === 'Docs');
    expect(docs).toBeDefined();

    await drive.createFolder('Inner', docs!.id);
    const inside = await drive.browseFolder(docs!.id);
    expect(inside.folder?.id).toBe(docs!.id);
    expect(inside.breadcrumb.map((f) => f.name)).toContain('Docs');
    const inner = inside.folders.find((f) => f.name === 'Inner')!;
    expect(inner).toBeDefined();

    await drive.renameFolder(inner.id, 'Renamed');
    await drive.moveFolder(inner.id, null);
    const after = await drive.browseFolder();
    expect(after.folders.map((f) => f.name).sort()).toEqual(['Docs', 'Renamed']);

    await drive.trashFolder(inner.id);
    expect((await drive.listTrash()).folders.map((f) => f.id)).toContain(inner.id);
    expect((await drive.browseFolder()).folders.map((f) => f.name)).toEqual(['Docs']);
    await drive.restoreFolder(inner.id);
    expect((await drive.browseFolder()).folders.map((f) => f.name).sort()).toEqual(['Docs', 'Renamed']);
  });

  it('a folder id that does not exist fails with the service\'s message (S) or the fixed text (O)', async () => {
    await signedIn();
    const s = await drive.renameFolder('no-such-folder', 'x').catch((e: unknown) => (e as Error).message);
    expect(typeof s).toBe('string');
    expect(s).not.toBe('');
    await expect(drive.trashFolder('no-such-folder/../x')).rejects.toThrow('Could not delete folder.');
  });

  it('reads usage, lists, the change feed and the account settings', async () => {
    await signedIn();
    const usage = await drive.getUsage();
    expect(typeof usage.used).toBe('number');
    expect(typeof usage.limit).toBe('number');
    expect(Array.isArray(await drive.listRecent())).toBe(true);
    expect(Array.isArray(await drive.listStarred())).toBe(true);
    expect(Array.isArray(await drive.listSharedWithMe())).toBe(true);
    const search = await drive.searchDrive('nothing matches this');
    expect(search).toEqual({ folders: [], files: [] });
    await drive.createFolder('Fed');
    const page = await drive.fetchChanges(null, 500);
    expect(Array.isArray(page.changes)).toBe(true);
    expect(typeof page.hasMore).toBe('boolean');
    const status = await account.getMfaStatus();
    expect(typeof status.enabled).toBe('boolean');
    const alias = await account.getEmailInAlias();
    expect(typeof alias.enabled).toBe('boolean');
    const breakdown = await library.getBreakdown();
    expect(Array.isArray(breakdown.byType)).toBe(true);
  });

  it('keeps a folder link and its members', async () => {
    await signedIn();
    await drive.createFolder('Shared');
    const folder = (await drive.browseFolder()).folders.find((f) => f.name === 'Shared')!;
    const link = await sharing.shareFolder(folder.id, { expiresInDays: 7 });
    expect(typeof link.token).toBe('string');
    const again = await sharing.shareFolder(folder.id);
    expect(again.token).toBe(link.token);
    await sharing.addMember(folder.id, 'friend@x.example');
    const members = await sharing.listMembers(folder.id);
    expect(members.map((m) => m.email)).toContain('friend@x.example');
    await sharing.unshareFolder(folder.id);
  });

  it('saves one memories setting and answers the whole settings', async () => {
    await signedIn();
    const saved = await library.saveMemoriesSettings({ notify: false });
    expect(saved.notify).toBe(false);
    expect(Array.isArray(saved.excludedFolderIds)).toBe(true);
    expect((await library.getMemoriesSettings()).notify).toBe(false);
  });
});
