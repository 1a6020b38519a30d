import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { lazy, useEffect } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeNative, settle } from '../../tests/fakeNative';
import { OfflineError, UNREACHABLE_TEXT } from '../api/client';
import { noteAnswered, noteUnreachable } from '../api/reachability';
import { currentToken, setTokenStore, createMemoryStore } from '../api/session';
import type { SessionCheck } from '../api/sessionCheck';
import { useMainWindow } from './context';
import type { RouteLoadRequest, Screen, SignInDialogProps } from './screen';
import { SCREENS } from './screens';
import { fakeAccount, NO_USAGE, signedInAs, TestWindow } from './testing';
import type { StorageBreakdown } from '../api/records';
import type { ViewLoaderDeps } from './useViewLoader';

/** A view that prints what the window loaded for it, whatever place it was loaded for. */
function Probe() {
  const mw = useMainWindow();
  return (
    <div>
      <div data-testid="data">{JSON.stringify(mw.viewData?.data ?? null)}</div>
      <div data-testid="place">{`${mw.route}|${mw.folderPath.map((f) => f.name).join('/')}|${mw.query}`}</div>
      <button type="button" onClick={() => mw.openFolder({ id: `id-${mw.folderPath.length}`, name: `F${mw.folderPath.length}`, parentId: null })}>
        Open next
      </button>
    </div>
  );
}

function SignInAsBob({ onSignedIn }: SignInDialogProps) {
  return (
    <div role="dialog" aria-label="Sign in">
      <button type="button" onClick={() => onSignedIn({ email: 'bob@example.com' })}>
        Sign in as Bob
      </button>
    </div>
  );
}

function probeScreen(load: (request: RouteLoadRequest) => Promise<unknown>): Screen {
  return {
    id: 'probe',
    routes: { files: { component: Probe, load }, recent: { component: Probe, load } },
    signInDialog: SignInAsBob,
  };
}

/** Answers kept open until the test settles them, one per load. */
function deferredLoads() {
  const pending: { request: RouteLoadRequest; resolve: (value: unknown) => void }[] = [];
  const load = vi.fn(
    (request: RouteLoadRequest) =>
      new Promise<unknown>((resolve) => {
        pending.push({ request, resolve });
      }),
  );
  return { pending, load };
}

const shown = () => screen.getByTestId('data').textContent;

describe('the main window', () => {
  it('only the load started last lands, whatever order the answers come in', async () => {
    installFakeNative();
    const { pending, load } = deferredLoads();
    render(<TestWindow screens={[probeScreen(load)]} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(load).toHaveBeenCalledTimes(1));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'slow' } });
    await waitFor(() => expect(load).toHaveBeenCalledTimes(2));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'fast' } });
    await waitFor(() => expect(load).toHaveBeenCalledTimes(3));
    expect(pending.map((p) => p.request.query)).toEqual(['', 'slow', 'fast']);
    await act(async () => pending[2]?.resolve('fast results'));
    await act(async () => pending[1]?.resolve('slow results'));
    await act(async () => pending[0]?.resolve('top folder'));
    expect(shown()).toBe('"fast results"');
  });

  it('an older storage breakdown answer never replaces a newer one', async () => {
    installFakeNative();
    const answers: ((value: StorageBreakdown) => void)[] = [];
    const view: ViewLoaderDeps = {
      usage: async () => ({ used: 1, limit: 2 }),
      breakdown: () => new Promise((resolve) => answers.push(resolve)),
    };
    function Breakdown() {
      const { breakdown } = useMainWindow();
      return <div data-testid="breakdown">{JSON.stringify(breakdown)}</div>;
    }
    const screenWithBreakdown: Screen = { ...probeScreen(async () => 'listing'), overlays: [Breakdown] };
    render(<TestWindow screens={[screenWithBreakdown]} account={signedInAs()} view={view} />);
    await waitFor(() => expect(answers).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[1]?.({ images: 2 } as unknown as StorageBreakdown));
    await act(async () => answers[0]?.({ images: 1 } as unknown as StorageBreakdown));
    expect(screen.getByTestId('breakdown').textContent).toBe('{"images":2}');
  });

  it('typing quickly makes one load per pause', async () => {
    installFakeNative();
    const load = vi.fn(async (request: RouteLoadRequest) => request.query);
    render(<TestWindow screens={[probeScreen(load)]} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(shown()).toBe('""'));
    for (const text of ['r', 're', 'rep', 'repo']) fireEvent.change(screen.getByRole('searchbox'), { target: { value: text } });
    await waitFor(() => expect(shown()).toBe('"repo"'));
    expect(load.mock.calls.map(([r]) => r.query)).toEqual(['', 'repo']);
  });

  it('sign-out clears the place, the lists and the search, and a reply of the old session never lands', async () => {
    installFakeNative();
    const { pending, load } = deferredLoads();
    const cleanUp = vi.fn();
    function Registers() {
      const { onSignOut } = useMainWindow();
      // A screen's per-account clean-up, registered for the window's life.
      useEffect(() => onSignOut(cleanUp), [onSignOut]);
      return null;
    }
    const screenWithCleanUp: Screen = { ...probeScreen(load), overlays: [Registers] };
    render(<TestWindow screens={[screenWithCleanUp]} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(load).toHaveBeenCalledTimes(1));
    await act(async () => pending[0]?.resolve('alice top'));
    fireEvent.click(screen.getByText('Open next'));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'secret' } });
    await waitFor(() => expect(load).toHaveBeenCalledTimes(2));
    expect(screen.getByTestId('place').textContent).toBe('files|F0|secret');

    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByRole('dialog', { name: 'Sign in' });
    expect(cleanUp).toHaveBeenCalledTimes(1);
    await act(async () => pending[1]?.resolve('alice search results'));
    expect(screen.getByText('Sign in to see your Korvane Drive.')).toBeTruthy();

    fireEvent.click(screen.getByText('Sign in as Bob'));
    expect(screen.getByTestId('place').textContent).toBe('files||');
    expect(shown()).toBe('null');
    await waitFor(() => expect(load).toHaveBeenCalledTimes(3));
    expect(pending[2]?.request).toEqual({ route: 'files', folderId: null, query: '' });
  });

  it('an unreachable service at start shows the offline text, keeps the token and tries again on focus', async () => {
    installFakeNative();
    setTokenStore(createMemoryStore('kept-token'));
    const answers: SessionCheck[] = [
      { kind: 'unreachable', text: 'Could not reach Korvane. Check your connection and try again.' },
      { kind: 'unreachable', text: 'Could not reach Korvane. Check your connection and try again.' },
      { kind: 'user', user: { email: 'ada@example.com' } },
    ];
    const check = vi.fn(async () => answers.shift() ?? { kind: 'signed-out' as const });
    const load = vi.fn(async () => 'listing');
    render(<TestWindow screens={[probeScreen(load)]} account={fakeAccount(check)} view={NO_USAGE} />);
    expect(await screen.findByText('Could not reach Korvane. Check your connection and try again.')).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Sign in' })).toBeNull();
    expect(currentToken()).toBe('kept-token');

    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(check).toHaveBeenCalledTimes(2));
    await settle();
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(shown()).toBe('"listing"'));
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('the start-up check that signs the window in closes a sign-in dialog the user opened meanwhile', async () => {
    installFakeNative();
    const answers: SessionCheck[] = [
      { kind: 'unreachable', text: 'Could not reach Korvane. Check your connection and try again.' },
      { kind: 'user', user: { email: 'ada@example.com' } },
    ];
    const check = vi.fn(async () => answers.shift() ?? { kind: 'signed-out' as const });
    render(<TestWindow screens={[probeScreen(async () => 'listing')]} account={fakeAccount(check)} view={NO_USAGE} />);
    await screen.findByText('Could not reach Korvane. Check your connection and try again.');
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Places' })).getByRole('button', { name: 'Sign in' }));
    expect(await screen.findByRole('dialog', { name: 'Sign in' })).toBeTruthy();
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(shown()).toBe('"listing"'));
    expect(screen.queryByRole('dialog', { name: 'Sign in' })).toBeNull();
  });

  it('a stored token the service refuses opens the sign-in dialog', async () => {
    installFakeNative();
    const load = vi.fn(async () => 'listing');
    render(<TestWindow screens={[probeScreen(load)]} account={fakeAccount({ kind: 'signed-out' })} view={NO_USAGE} />);
    expect(await screen.findByRole('dialog', { name: 'Sign in' })).toBeTruthy();
    expect(screen.getByText('Sign in to see your Korvane Drive.')).toBeTruthy();
    await settle();
    expect(load).not.toHaveBeenCalled();
  });

  it('one transfer subscription for the window: events across folder changes all land, and a finished upload reloads quietly', async () => {
    const native = installFakeNative();
    const transfersScreen = SCREENS.find((s) => s.id === 'transfers');
    if (!transfersScreen) throw new Error('the transfers screen is missing');
    const load = vi.fn(async (request: RouteLoadRequest) => request.folderId);
    render(<TestWindow screens={[probeScreen(load), transfersScreen]} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(load).toHaveBeenCalledTimes(1));
    act(() => native.emit('xfer-progress', { id: 'up:/a.txt', name: 'a.txt', kind: 'upload', done: 0, total: 0, state: 'running', error: null }));
    expect(await screen.findByRole('region', { name: 'Transfers' })).toBeTruthy();
    // Every folder change and its event in the same turn: none may fall in a gap.
    for (let i = 0; i < 3; i += 1) {
      act(() => {
        fireEvent.click(screen.getByText('Open next'));
        native.emit('xfer-progress', { id: `dn:${i}`, name: `d${i}.bin`, kind: 'download', done: 1, total: 1, state: 'done', error: null });
      });
    }
    act(() => native.emit('xfer-progress', { id: 'up:/a.txt', name: 'a.txt', kind: 'upload', done: 4, total: 4, state: 'done', error: null }));
    expect(screen.getAllByText('✓')).toHaveLength(4);
    expect(screen.getByText('Done')).toBeTruthy();
    await waitFor(() => expect(load.mock.calls.length).toBeGreaterThanOrEqual(2));
    // The quiet reload loads the folder open now.
    expect(load.mock.calls.at(-1)?.[0].folderId).toBe('id-2');
  });

  it('backup runs: the status is kept per source, sources reload when a run ends, and only runs that uploaded notify', async () => {
    const native = installFakeNative({ 'plugin:notification|is_permission_granted': true, list_backup_sources: [] });
    function BackupProbe() {
      const mw = useMainWindow();
      return <div data-testid="backups">{[...mw.backupStatus.values()].map((b) => `${b.id}:${b.state}`).join(',')}</div>;
    }
    const screens: Screen[] = [{ ...probeScreen(async () => null), overlays: [BackupProbe] }];
    render(<TestWindow screens={screens} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(native.callsOf('list_backup_sources')).toHaveLength(1));
    const status = (id: string, state: string, uploaded: number) =>
      act(() => native.emit('backup-status', { id, state, uploaded, scanned: 3, error: null }));
    status('s1', 'running', 0);
    status('s2', 'done', 0);
    status('s1', 'done', 1);
    await settle();
    expect(screen.getByTestId('backups').textContent).toBe('s1:done,s2:done');
    expect(native.callsOf('list_backup_sources')).toHaveLength(3);
    const notes = native.callsOf('plugin:notification|notify').map((c) => c.args.options);
    expect(notes).toEqual([{ title: 'Backup complete', body: '1 file backed up to your Korvane Drive.' }]);
  });

  it('lists that could not be loaded say so in their place until a load lands: Try again, or the service answering again', async () => {
    installFakeNative();
    let fail = false;
    let answer = 'first listing';
    const load = vi.fn(async () => {
      if (fail) throw new OfflineError(UNREACHABLE_TEXT);
      return answer;
    });
    render(<TestWindow screens={[probeScreen(load)]} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(shown()).toBe('"first listing"'));
    const line = () => screen.queryByRole('alert')?.textContent ?? null;

    // The list the user had is no longer what the service holds: it gives way to the sentence, and
    // no toast says it only for a moment.
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(line()).toBe(UNREACHABLE_TEXT));
    expect(screen.queryByTestId('data')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('');

    // A new place that could not be loaded either says so; Try again while the service is still
    // away leaves the sentence in place.
    fireEvent.click(screen.getByRole('button', { name: 'Recent' }));
    await waitFor(() => expect(load).toHaveBeenCalledTimes(3));
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(load).toHaveBeenCalledTimes(4));
    expect(line()).toBe(UNREACHABLE_TEXT);

    fail = false;
    answer = 'recent files';
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(shown()).toBe('"recent files"'));
    expect(line()).toBeNull();

    // Gone again; another request of the page gets through: the view loads by itself.
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(line()).toBe(UNREACHABLE_TEXT));
    fail = false;
    answer = 'back by itself';
    act(() => {
      noteUnreachable();
      noteAnswered();
    });
    await waitFor(() => expect(shown()).toBe('"back by itself"'));
  });

  it('files dragged over My files show the drop hint; a native drop on any route goes to the screen that uploads', async () => {
    const native = installFakeNative();
    const dropped = vi.fn();
    const screens: Screen[] = [{ ...probeScreen(async () => null), onDrop: dropped }];
    const { container } = render(<TestWindow screens={screens} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(shown()).toBe('null'));
    const app = container.querySelector('.app') as HTMLElement;
    fireEvent.dragEnter(app, { dataTransfer: { types: ['Files'] } });
    fireEvent.dragEnter(screen.getByTestId('data'), { dataTransfer: { types: ['Files'] } });
    fireEvent.dragLeave(app);
    expect(screen.getByText('Drop to upload to this folder')).toBeTruthy();
    fireEvent.dragLeave(screen.getByTestId('data'));
    expect(screen.queryByText('Drop to upload to this folder')).toBeNull();
    act(() => native.emit('kwd://drag-drop', { type: 'drop', paths: ['/home/ada/a.txt', 7] }));
    expect(dropped).toHaveBeenCalledWith(['/home/ada/a.txt'], expect.objectContaining({ route: 'files' }));
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Places' })).getByText('Recent'));
    act(() => native.emit('kwd://drag-drop', { type: 'drop', paths: ['/home/ada/b.txt'] }));
    expect(dropped).toHaveBeenCalledTimes(2);
    expect(dropped).toHaveBeenLastCalledWith(['/home/ada/b.txt'], expect.objectContaining({ route: 'recent' }));
  });

  it('a drag of local files as WebKitGTK names it shows the hint and is accepted on every route; a drag from inside the page is not', async () => {
    installFakeNative();
    const { container } = render(<TestWindow screens={[probeScreen(async () => null)]} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(shown()).toBe('null'));
    const app = container.querySelector('.app') as HTMLElement;
    const files = { dataTransfer: { types: ['text/uri-list', 'text/html'], dropEffect: 'none' } };
    fireEvent.dragEnter(app, files);
    expect(screen.getByText('Drop to upload to this folder')).toBeTruthy();
    // Accepting the drag over the window is what lets the drop reach the shell.
    expect(fireEvent.dragOver(app, files)).toBe(false);
    fireEvent.drop(app, files);
    expect(screen.queryByText('Drop to upload to this folder')).toBeNull();
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Places' })).getByText('Recent'));
    fireEvent.dragEnter(app, files);
    expect(fireEvent.dragOver(app, files)).toBe(false);
    expect(screen.queryByText('Drop to upload to this folder')).toBeNull();
    fireEvent.drop(app, files);

    // A picture dragged within the page is not an upload.
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Places' })).getByText('My files'));
    fireEvent.dragStart(screen.getByTestId('data'));
    fireEvent.dragEnter(app, files);
    expect(fireEvent.dragOver(app, files)).toBe(true);
    expect(screen.queryByText('Drop to upload to this folder')).toBeNull();
    fireEvent.dragEnd(screen.getByTestId('data'));
    fireEvent.dragEnter(app, files);
    expect(screen.getByText('Drop to upload to this folder')).toBeTruthy();
  });

  it('a screen’s page and dialog may load on demand', async () => {
    installFakeNative();
    const LazyPage = lazy(async () => ({ default: () => <p>Requests page</p> }));
    const LazyDialog = lazy(async () => ({ default: ({ props }: { props: unknown }) => <div role="dialog" aria-label={String(props)} /> }));
    function Opener() {
      const { openDialog } = useMainWindow();
      return (
        <button type="button" onClick={() => openDialog('lazy', 'Lazy dialog')}>
          Open lazy
        </button>
      );
    }
    const screens: Screen[] = [{ id: 'lazy', routes: { 'file-requests': { component: LazyPage } }, dialogs: { lazy: LazyDialog }, overlays: [Opener] }];
    render(<TestWindow screens={screens} account={signedInAs()} view={NO_USAGE} />);
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Places' })).getByText('File requests'));
    expect(await screen.findByText('Requests page')).toBeTruthy();
    fireEvent.click(screen.getByText('Open lazy'));
    expect(await screen.findByRole('dialog', { name: 'Lazy dialog' })).toBeTruthy();
  });
});
