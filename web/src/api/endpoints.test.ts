// Every wrapper of the endpoint catalogue against the local test service: the request it sends
// (method, path, query, body bytes and key order, headers), how it reads failures (S, F, O) and the
// 401 rule.
import { beforeEach, describe, expect, it } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, header, injectFault, newAccount, requestLog, requestsWithToken, unique } from '../../tests/service';
import { createMemoryStore } from './session';
import * as account from './account';
import * as drive from './drive';
import * as library from './library';
import * as sharing from './sharing';
import { currentToken, setTokenStore, storeToken } from './session';

type Check = 'S' | 'F' | 'O';

interface Row {
  name: string;
  call: () => Promise<unknown>;
  method: string;
  target: string;
  body: string | null; // null: no body and no Content-Type
  check: Check;
  text: string;
}

// Ids as the service hands them out, plus one that needs encoding.
const F = 'f_01HZX';
const D = 'd_01HZY';
const V = 'v_7';
const ODD = 'a/b?c#d';

const rows: Row[] = [
  { name: 'exchangeSignInCode', call: () => account.exchangeSignInCode('c0de', 'v3rifier'), method: 'POST', target: '/api/auth/desktop/exchange', body: '{"code":"c0de","codeVerifier":"v3rifier"}', check: 'S', text: 'Could not complete sign-in.' },
  { name: 'getMfaStatus', call: () => account.getMfaStatus(), method: 'GET', target: '/api/auth/mfa/status', body: null, check: 'F', text: 'Could not load your two-factor status.' },
  { name: 'beginMfaSetup', call: () => account.beginMfaSetup(), method: 'POST', target: '/api/auth/mfa/setup', body: null, check: 'F', text: 'Could not begin two-factor setup.' },
  { name: 'enableMfa', call: () => account.enableMfa('123456'), method: 'POST', target: '/api/auth/mfa/enable', body: '{"code":"123456"}', check: 'F', text: 'That code is not valid. Try again.' },
  { name: 'disableMfa', call: () => account.disableMfa('pw', '123456'), method: 'POST', target: '/api/auth/mfa/disable', body: '{"password":"pw","code":"123456"}', check: 'F', text: 'Could not turn off two-factor authentication.' },
  { name: 'regenerateRecoveryCodes', call: () => account.regenerateRecoveryCodes('pw', '123456'), method: 'POST', target: '/api/auth/mfa/recovery-codes/regenerate', body: '{"password":"pw","code":"123456"}', check: 'F', text: 'Could not regenerate your recovery codes.' },
  { name: 'deleteAccount', call: () => account.deleteAccount('pw'), method: 'POST', target: '/api/profile/delete-account', body: '{"password":"pw"}', check: 'F', text: 'Could not delete your account.' },
  { name: 'sendFeedback', call: () => account.sendFeedback({ name: 'Ann', email: 'ann@x.example', topic: 'bug', message: 'Hi "there"' }), method: 'POST', target: '/api/contact', body: '{"name":"Ann","email":"ann@x.example","topic":"bug","message":"Hi \\"there\\""}', check: 'O', text: 'Could not send your message. Please try again.' },
  { name: 'getEmailInAlias', call: () => account.getEmailInAlias(), method: 'GET', target: '/api/ingest/alias', body: null, check: 'F', text: 'Could not load your email-in address.' },
  { name: 'regenerateEmailInAlias', call: () => account.regenerateEmailInAlias(), method: 'POST', target: '/api/ingest/alias/regenerate', body: null, check: 'F', text: 'Could not update your email-in address.' },

  { name: 'getUsage', call: () => drive.getUsage(), method: 'GET', target: '/api/storage/usage', body: null, check: 'S', text: 'Could not load usage.' },
  { name: 'browseFolder top', call: () => drive.browseFolder(), method: 'GET', target: '/api/storage/browse', body: null, check: 'S', text: 'Could not browse.' },
  { name: 'browseFolder folder', call: () => drive.browseFolder(ODD), method: 'GET', target: '/api/storage/browse?folderId=a%2Fb%3Fc%23d', body: null, check: 'S', text: 'Could not browse.' },
  { name: 'searchDrive', call: () => drive.searchDrive('tax & fees 2026'), method: 'GET', target: '/api/storage/search?q=tax%20%26%20fees%202026', body: null, check: 'S', text: 'Search failed.' },
  { name: 'listRecent', call: () => drive.listRecent(), method: 'GET', target: '/api/storage/recent', body: null, check: 'S', text: 'Could not load recent.' },
  { name: 'listStarred', call: () => drive.listStarred(), method: 'GET', target: '/api/storage/starred', body: null, check: 'S', text: 'Could not load starred.' },
  { name: 'listShared', call: () => drive.listShared(), method: 'GET', target: '/api/storage/shared', body: null, check: 'S', text: 'Could not load shared.' },
  { name: 'listSharedFolders', call: () => drive.listSharedFolders(), method: 'GET', target: '/api/storage/shared-folders', body: null, check: 'S', text: 'Could not load shared folders.' },
  { name: 'listSharedWithMe', call: () => drive.listSharedWithMe(), method: 'GET', target: '/api/storage/shared-with-me', body: null, check: 'S', text: 'Could not load shared folders.' },
  { name: 'listTrash', call: () => drive.listTrash(), method: 'GET', target: '/api/storage/trash', body: null, check: 'S', text: 'Could not load trash.' },
  { name: 'getDownloadUrl', call: () => drive.getDownloadUrl(ODD), method: 'GET', target: '/api/storage/files/a%2Fb%3Fc%23d/download-url', body: null, check: 'S', text: 'Could not get download link.' },
  { name: 'fetchChanges without cursor', call: () => drive.fetchChanges(null, 500), method: 'GET', target: '/api/storage/changes?limit=500', body: null, check: 'S', text: 'Could not load changes.' },
  { name: 'fetchChanges with cursor', call: () => drive.fetchChanges('c 1/2', 500), method: 'GET', target: '/api/storage/changes?since=c+1%2F2&limit=500', body: null, check: 'S', text: 'Could not load changes.' },

  { name: 'createFolder at the top', call: () => drive.createFolder('Docs'), method: 'POST', target: '/api/storage/folders', body: '{"name":"Docs"}', check: 'S', text: 'Could not create folder.' },
  { name: 'createFolder inside', call: () => drive.createFolder('Docs', D), method: 'POST', target: '/api/storage/folders', body: `{"name":"Docs","parentId":"${D}"}`, check: 'S', text: 'Could not create folder.' },
  { name: 'renameFile', call: () => drive.renameFile(F, 'new.txt'), method: 'PATCH', target: `/api/storage/files/${F}/rename`, body: '{"name":"new.txt"}', check: 'S', text: 'Could not rename.' },
  { name: 'renameFolder', call: () => drive.renameFolder(D, 'New'), method: 'PATCH', target: `/api/storage/folders/${D}/rename`, body: '{"name":"New"}', check: 'S', text: 'Could not rename folder.' },
  { name: 'moveFile to the top', call: () => drive.moveFile(F, null), method: 'PATCH', target: `/api/storage/files/${F}/move`, body: '{"folderId":null}', check: 'S', text: 'Could not move.' },
  { name: 'moveFolder', call: () => drive.moveFolder(D, 'd_2'), method: 'PATCH', target: `/api/storage/folders/${D}/move`, body: '{"parentId":"d_2"}', check: 'S', text: 'Could not move folder.' },
  { name: 'setStarred', call: () => drive.setStarred(F, true), method: 'PATCH', target: `/api/storage/files/${F}/star`, body: '{"starred":true}', check: 'S', text: 'Could not update star.' },
  { name: 'copyFile', call: () => drive.copyFile(F), method: 'POST', target: `/api/storage/files/${F}/copy`, body: '{}', check: 'O', text: 'Could not copy this file.' },
  { name: 'trashFile', call: () => drive.trashFile(ODD), method: 'DELETE', target: '/api/storage/files/a%2Fb%3Fc%23d', body: null, check: 'O', text: 'Could not delete.' },
  { name: 'trashFolder', call: () => drive.trashFolder(D), method: 'DELETE', target: `/api/storage/folders/${D}`, body: null, check: 'O', text: 'Could not delete folder.' },
  { name: 'restoreFile', call: () => drive.restoreFile(F), method: 'POST', target: `/api/storage/files/${F}/restore`, body: null, check: 'O', text: 'Could not restore.' },
  { name: 'restoreFolder', call: () => drive.restoreFolder(D), method: 'POST', target: `/api/storage/folders/${D}/restore`, body: null, check: 'O', text: 'Could not restore folder.' },
  { name: 'deleteFileForever', call: () => drive.deleteFileForever(F), method: 'DELETE', target: `/api/storage/files/${F}/permanent`, body: null, check: 'O', text: 'Could not delete this file.' },
  { name: 'deleteFolderForever', call: () => drive.deleteFolderForever(D), method: 'DELETE', target: `/api/storage/folders/${D}/permanent`, body: null, check: 'O', text: 'Could not delete this folder.' },
  { name: 'emptyTrash', call: () => drive.emptyTrash(), method: 'POST', target: '/api/storage/trash/empty', body: null, check: 'O', text: 'Could not empty the Trash.' },
  { name: 'extractArchive at the top', call: () => drive.extractArchive(F, null), method: 'POST', target: `/api/storage/files/${F}/extract`, body: '{}', check: 'F', text: 'Could not extract this archive.' },
  { name: 'extractArchive into a folder', call: () => drive.extractArchive(F, D), method: 'POST', target: `/api/storage/files/${F}/extract`, body: `{"folderId":"${D}"}`, check: 'F', text: 'Could not extract this archive.' },
  { name: 'compressItems at the top', call: () => drive.compressItems([F, 'f_2'], 'Archive'), method: 'POST', target: '/api/storage/compress', body: `{"ids":["${F}","f_2"],"name":"Archive"}`, check: 'O', text: 'Could not compress the selection.' },
  { name: 'compressItems in a folder', call: () => drive.compressItems([F], 'One', D), method: 'POST', target: '/api/storage/compress', body: `{"ids":["${F}"],"name":"One","folderId":"${D}"}`, check: 'O', text: 'Could not compress the selection.' },

  { name: 'shareFile without settings', call: () => sharing.shareFile(F), method: 'POST', target: `/api/storage/files/${F}/share`, body: null, check: 'S', text: 'Could not create a link.' },
  { name: 'shareFile with settings', call: () => sharing.shareFile(F, { password: 'pw', expiresInDays: 7 }), method: 'POST', target: `/api/storage/files/${F}/share`, body: '{"expiresInDays":7,"password":"pw"}', check: 'S', text: 'Could not create a link.' },
  { name: 'shareFolder without settings', call: () => sharing.shareFolder(D), method: 'POST', target: `/api/storage/folders/${D}/share`, body: null, check: 'S', text: 'Could not create a link.' },
  { name: 'shareFolder removing the password', call: () => sharing.shareFolder(D, { expiresInDays: null, removePassword: true }), method: 'POST', target: `/api/storage/folders/${D}/share`, body: '{"expiresInDays":null,"removePassword":true}', check: 'S', text: 'Could not create a link.' },
  { name: 'unshareFile', call: () => sharing.unshareFile(F), method: 'DELETE', target: `/api/storage/files/${F}/share`, body: null, check: 'O', text: 'Could not stop sharing.' },
  { name: 'unshareFolder', call: () => sharing.unshareFolder(D), method: 'DELETE', target: `/api/storage/folders/${D}/share`, body: null, check: 'O', text: 'Could not stop sharing.' },
  { name: 'listMembers', call: () => sharing.listMembers(D), method: 'GET', target: `/api/storage/folders/${D}/members`, body: null, check: 'S', text: 'Could not load the people list.' },
  { name: 'addMember', call: () => sharing.addMember(D, 'bo@x.example'), method: 'POST', target: `/api/storage/folders/${D}/members`, body: '{"email":"bo@x.example","role":"VIEWER"}', check: 'S', text: 'Could not add that person.' },
  { name: 'changeMemberRole', call: () => sharing.changeMemberRole(D, 'acc 1', 'EDITOR'), method: 'PATCH', target: `/api/storage/folders/${D}/members/acc%201`, body: '{"role":"EDITOR"}', check: 'S', text: 'Could not update the role.' },
  { name: 'removeMember', call: () => sharing.removeMember(D, 'acc1'), method: 'DELETE', target: `/api/storage/folders/${D}/members/acc1`, body: null, check: 'O', text: 'Could not update access.' },
  { name: 'cancelInvite', call: () => sharing.cancelInvite(D, 'inv1'), method: 'DELETE', target: `/api/storage/folders/${D}/invites/inv1`, body: null, check: 'O', text: 'Could not cancel the invite.' },

  { name: 'listVersions', call: () => library.listVersions(F), method: 'GET', target: `/api/storage/files/${F}/versions`, body: null, check: 'F', text: 'Could not load version history.' },
  { name: 'restoreVersion', call: () => library.restoreVersion(F, V), method: 'POST', target: `/api/storage/files/${F}/versions/${V}/restore`, body: null, check: 'O', text: 'Could not restore that version.' },
  { name: 'deleteVersion', call: () => library.deleteVersion(F, V), method: 'DELETE', target: `/api/storage/files/${F}/versions/${V}`, body: null, check: 'O', text: 'Could not delete that version.' },
  { name: 'getVersionDownloadUrl', call: () => library.getVersionDownloadUrl(F, V), method: 'GET', target: `/api/storage/files/${F}/versions/${V}/download-url`, body: null, check: 'F', text: 'Could not prepare that version for download.' },
  { name: 'getBreakdown', call: () => library.getBreakdown(), method: 'GET', target: '/api/storage/breakdown', body: null, check: 'F', text: 'Could not load the storage breakdown.' },
  { name: 'listBiggestFiles', call: () => library.listBiggestFiles(), method: 'GET', target: '/api/storage/biggest?limit=50', body: null, check: 'F', text: 'Could not load the largest files.' },
  { name: 'findDuplicates', call: () => library.findDuplicates(), method: 'GET', target: '/api/storage/duplicates', body: null, check: 'F', text: 'Could not find duplicates.' },
  { name: 'reclaimDuplicates', call: () => library.reclaimDuplicates([F]), method: 'POST', target: '/api/storage/duplicates/reclaim', body: `{"ids":["${F}"]}`, check: 'F', text: 'Could not reclaim space.' },
  { name: 'listMemories', call: () => library.listMemories(), method: 'GET', target: '/api/storage/memories', body: null, check: 'F', text: 'Could not load your memories.' },
  { name: 'listMemoryPhotos first page', call: () => library.listMemoryPhotos(), method: 'GET', target: '/api/storage/memories/photos', body: null, check: 'F', text: 'Could not load your photos.' },
  { name: 'listMemoryPhotos next page', call: () => library.listMemoryPhotos({ ts: '2026-01-02T03:04:05Z', id: 'm 1' }), method: 'GET', target: '/api/storage/memories/photos?cursorTs=2026-01-02T03%3A04%3A05Z&cursorId=m%201', body: null, check: 'F', text: 'Could not load your photos.' },
  { name: 'getMemoriesSettings', call: () => library.getMemoriesSettings(), method: 'GET', target: '/api/storage/memories/settings', body: null, check: 'F', text: 'Could not load your Memories settings.' },
  { name: 'saveMemoriesSettings', call: () => library.saveMemoriesSettings({ hideBefore: null }), method: 'PUT', target: '/api/storage/memories/settings', body: '{"hideBefore":null}', check: 'F', text: 'Could not save your Memories settings.' },
];

function pathOf(target: string): string {
  return target.split('?')[0] ?? target;
}

async function signedIn(): Promise<string> {
  const { token } = await newAccount();
  setTokenStore(createMemoryStore());
  storeToken(token);
  return token;
}

describe.skipIf(!HAS_SERVICE)(`endpoint catalogue${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  beforeEach(() => setTokenStore(createMemoryStore()));

  it.each(rows.map((r) => [r.name, r] as const))('%s sends its request', async (_name, row) => {
    const token = await signedIn();
    await row.call().catch(() => undefined);
    const sent = await requestsWithToken(token);
    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request?.method).toBe(row.method);
    expect(request?.target).toBe(row.target);
    if (row.body === null) {
      expect(request?.body).toBe('');
      expect(request && header(request, 'content-type')).toBeUndefined();
    } else {
      expect(request?.body).toBe(row.body);
      expect(request && header(request, 'content-type')).toBe('application/json');
    }
  });

  it.each(rows.map((r) => [r.name, r] as const))('%s reads a failure by its check', async (_name, row) => {
    const token = await signedIn();
    const fault = { method: row.method, path: pathOf(row.target), count: 1, token };
    await injectFault({ ...fault, status: 422, body: '{"message":["Service says first","Second"]}' });
    const withMessage = await row.call().then(
      () => 'resolved',
      (e: unknown) => (e as Error).message,
    );
    expect(withMessage).toBe(row.check === 'S' ? 'Service says first' : row.text);

    await injectFault({ ...fault, status: 500, body: '<html><body>Bad gateway</body></html>', contentType: 'text/html' });
    const withHtml = await row.call().then(
      () => 'resolved',
      (e: unknown) => (e as Error).message,
    );
    expect(withHtml).toBe(row.text);
  });

  it.each(rows.map((r) => [r.name, r] as const))('%s keeps the token on a 401', async (_name, row) => {
    const token = await signedIn();
    await injectFault({ method: row.method, path: pathOf(row.target), status: 401, body: '{"message":"Unauthorized"}', token });
    await expect(row.call()).rejects.toThrow(row.check === 'S' ? 'Unauthorized' : row.text);
    expect(currentToken()).toBe(token);
  });

  it('a success reply that is not JSON fails S and F wrappers with the parser\'s message', async () => {
    const token = await signedIn();
    await injectFault({ method: 'GET', path: '/api/storage/usage', status: 200, body: 'OK', contentType: 'text/plain', token });
    const s = await drive.getUsage().catch((e: unknown) => e);
    expect(s).toBeInstanceOf(SyntaxError);
    await injectFault({ method: 'GET', path: '/api/storage/breakdown', status: 200, body: 'OK', contentType: 'text/plain', token });
    const f = await library.getBreakdown().catch((e: unknown) => e);
    expect(f).toBeInstanceOf(SyntaxError);
  });
});

describe.skipIf(!HAS_SERVICE)('session: sign-in and the 401 rule', () => {
  beforeEach(() => setTokenStore(createMemoryStore()));

  it('signInWithPassword sends no token, stores the new token and answers the user', async () => {
    storeToken('stale-token-must-not-be-sent');
    const email = `${unique('si')}@x.example`;
    await injectFault({
      method: 'POST',
      path: '/api/auth/desktop/login',
      status: 200,
      body: JSON.stringify({ token: 'tok-new', user: { email, name: 'Si' } }),
    });
    await expect(account.signInWithPassword(email, 'secret')).resolves.toEqual({
      mfaRequired: false,
      user: { email, name: 'Si' },
    });
    expect(currentToken()).toBe('tok-new');
    const sent = (await requestLog()).filter((r) => r.target === '/api/auth/desktop/login' && r.body?.includes(email));
    expect(sent).toHaveLength(1);
    expect(sent[0]?.body).toBe(`{"email":"${email}","password":"secret"}`);
    expect(sent[0] && header(sent[0], 'authorization')).toBeUndefined();
    expect(sent[0] && header(sent[0], 'content-type')).toBe('application/json');
  });

  it('signInWithPassword answers the second-factor step and stores nothing', async () => {
    await injectFault({
      method: 'POST',
      path: '/api/auth/desktop/login',
      status: 200,
      body: '{"mfaRequired":true,"mfaToken":"mfa-1","mfaEnabled":1}',
    });
    await expect(account.signInWithPassword('a@x.example', 'pw')).resolves.toEqual({
      mfaRequired: true,
      mfaToken: 'mfa-1',
      mfaEnabled: true,
    });
    expect(currentToken()).toBeNull();
  });

  it('sign-in failures show the service message or the fixed text', async () => {
    await injectFault({ method: 'POST', path: '/api/auth/desktop/login', status: 401, body: '{"message":"Wrong email or password."}' });
    await expect(account.signInWithPassword('a@x.example', 'pw')).rejects.toThrow('Wrong email or password.');
    await injectFault({ method: 'POST', path: '/api/auth/desktop/mfa', status: 400, body: 'nope', contentType: 'text/plain' });
    await expect(account.verifySecondFactor('mfa-1', '000000')).rejects.toThrow('Invalid code.');
    await injectFault({ method: 'POST', path: '/api/auth/desktop/login', status: 200, body: '{"user":{"email":"a@x"}}' });
    await expect(account.signInWithPassword('a@x.example', 'pw')).rejects.toThrow('Could not sign in.');
    expect(currentToken()).toBeNull();
  });

  it('fetchCurrentUser and refreshSession send nothing without a token', async () => {
    const before = (await requestLog()).length;
    await expect(account.fetchCurrentUser()).resolves.toBeNull();
    await expect(account.refreshSession()).resolves.toBeNull();
    // Other test files may log requests meanwhile: look for these two paths only.
    const after = (await requestLog()).slice(before);
    expect(after.filter((r) => r.target === '/api/auth/me' && !header(r, 'authorization'))).toHaveLength(0);
  });

  it.each([
    ['fetchCurrentUser', 'GET', '/api/auth/me', () => account.fetchCurrentUser()],
    ['refreshSession', 'POST', '/api/auth/desktop/refresh', () => account.refreshSession()],
  ] as const)('%s clears the token on 401 only', async (_name, method, path, call) => {
    const token = await signedIn();
    await injectFault({ method, path, status: 500, body: '{"message":"down"}', token });
    await expect(call()).resolves.toBeNull();
    expect(currentToken()).toBe(token);
    await injectFault({ method, path, status: 200, body: '<html>', token });
    await expect(call()).resolves.toBeNull();
    expect(currentToken()).toBe(token);
    await injectFault({ method, path, status: 401, body: '{"message":"Unauthorized"}', token });
    await expect(call()).resolves.toBeNull();
    expect(currentToken()).toBeNull();
  });

  it('refreshSession stores a new token; an empty one changes nothing', async () => {
    const token = await signedIn();
    await injectFault({ method: 'POST', path: '/api/auth/desktop/refresh', status: 200, body: '{"token":""}', token });
    await expect(account.refreshSession()).resolves.toBeNull();
    expect(currentToken()).toBe(token);
    await injectFault({ method: 'POST', path: '/api/auth/desktop/refresh', status: 200, body: '{"token":"tok-2"}', token });
    await expect(account.refreshSession()).resolves.toBe('tok-2');
    expect(currentToken()).toBe('tok-2');
    const sent = await requestsWithToken(token);
    expect(sent.map((r) => [r.method, r.target, r.body])).toEqual([
      ['POST', '/api/auth/desktop/refresh', ''],
      ['POST', '/api/auth/desktop/refresh', ''],
    ]);
  });
});
