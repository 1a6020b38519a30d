// The one screen of the page: title bar, update banner, sidebar beside the main area, the screens'
// overlays (such as the transfers dock), the open dialogs, the context menu and the toast. The
// state every screen shares lives here and reaches them through useMainWindow().
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { FolderRecord, StorageUsage } from '../api/records';
import { useNativeEvent } from '../hooks/useNativeEvent';
import { onFileDrop } from '../native/events';
import { confirmDialog } from '../native/plugins';
import type { BulkAction, ContextMenuItem, ItemAction, ItemTarget, SelectedItems, WindowAction } from './actions';
import { DEFAULT_PREFS, MainWindowContext, type MainWindowApi, type Selection, type ViewPrefs } from './context';
import { ContextMenu, type OpenMenu } from './ContextMenu';
import { DialogHost, useDialogs } from './dialogs';
import { MainArea } from './MainArea';
import { START_ROUTE, type Route } from './routes';
import { useScreens } from './screens';
import { installSelectAllKey } from './selectAll';
import { BasicSidebar, PlaceholderSignInDialog } from './slots';
import { TitleBar } from './TitleBar';
import { Toast, useNotice } from './Toast';
import { UpdateBanner } from './UpdateBanner';
import { useAccount, type AccountDeps } from './useAccount';
import { useBackupStatus } from './useBackupStatus';
import { useDriveState } from './useDriveState';
import { useFileDrag } from './useFileDrag';
import { isForPlace, useViewLoader, type ViewLoaderDeps } from './useViewLoader';
import { installUiScaleKeys } from './zoom';

const EMPTY_SELECTION: Selection = { ids: new Set(), anchor: null };

export interface MainWindowProps {
  /** Tests replace the service and native steps of the start-up. */
  accountDeps?: AccountDeps;
  viewDeps?: ViewLoaderDeps;
}

export function MainWindow({ accountDeps, viewDeps }: MainWindowProps) {
  const table = useScreens();
  // Filled once signOut exists below: a token the service refused at a refresh signs out.
  const expiredRef = useRef<() => void>(() => undefined);
  const account = useAccount(accountDeps, () => expiredRef.current());
  const { session, isCurrentSession } = account;
  const { notice, showNotice, dismissNotice } = useNotice();
  const dialogs = useDialogs();
  const [route, setRoute] = useState<Route>(START_ROUTE);
  const [folderPath, setFolderPathState] = useState<readonly FolderRecord[]>([]);
  const [query, setQueryState] = useState('');
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [prefs, setPrefsState] = useState<ViewPrefs>(DEFAULT_PREFS);
  const setPrefs = useCallback((change: Partial<ViewPrefs>) => setPrefsState((p) => ({ ...p, ...change })), []);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [pageReloads, setPageReloads] = useState(0);
  const currentFolderId = folderPath.at(-1)?.id ?? null;
  const drive = useDriveState(session, route, isCurrentSession);
  const backups = useBackupStatus(session);
  const apiRef = useRef<MainWindowApi | null>(null);

  const afterLoad = useCallback(
    (usage: StorageUsage, firstLoad: boolean) => {
      const api = apiRef.current;
      if (api === null) return;
      for (const screen of table.screens) {
        try {
          screen.afterLoad?.({ usage, firstLoad }, api);
        } catch (err) {
          console.error(`[page] ${screen.id}: after-load step failed`, err);
        }
      }
    },
    [table],
  );

  const place = useMemo(() => ({ route, folderId: currentFolderId, query }), [route, currentFolderId, query]);
  const view = useViewLoader({
    session,
    place,
    loaderFor: (r) => table.routeView(r)?.load ?? null,
    afterLoad,
    isCurrentSession,
    deps: viewDeps,
  });

  // A failure counts only for the place it was loaded for.
  const viewFailure = view.viewFailure !== null && isForPlace(view.viewFailure, place) ? view.viewFailure.text : null;

  // Start-up steps that are not the account's: the interface scale, then the settings chain.
  useEffect(() => installUiScaleKeys(), []);
  useEffect(() => installSelectAllKey(), []);
  const { readAvailability } = drive;
  useEffect(() => {
    let live = true;
    void (async () => {
      for (const screen of table.screens) {
        if (!live) return;
        try {
          await screen.settingsChain?.();
        } catch (err) {
          console.error(`[page] ${screen.id}: start-up step failed`, err);
        }
      }
      if (live) await readAvailability();
    })();
    return () => {
      live = false;
    };
  }, [table, readAvailability]);

  // The selection empties whenever the place changes (route, open folder or search text).
  const clearSelection = useCallback(() => setSelection((s) => (s.ids.size === 0 ? s : { ids: new Set(), anchor: s.anchor })), []);
  const setFolderPath = useCallback(
    (change: (path: readonly FolderRecord[]) => readonly FolderRecord[]) => {
      setFolderPathState((path) => {
        const next = change(path);
        const same = next.length === path.length && next.every((f, i) => f.id === path[i]?.id);
        return same ? path : next;
      });
      clearSelection();
    },
    [clearSelection],
  );
  const setQuery = useCallback(
    (text: string) => {
      setQueryState(text);
      clearSelection();
    },
    [clearSelection],
  );

  // Coming back to the window reloads the view quietly.
  const { loadView } = view;
  const signedIn = session.user !== null;
  const importPending = useRef(false);
  useEffect(() => {
    if (!signedIn) return;
    const onFocus = () => {
      const loud = importPending.current;
      importPending.current = false;
      void loadView({ silent: !loud });
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [signedIn, loadView]);

  const navigate = useCallback(
    (next: Route) => {
      setRoute(next);
      clearSelection();
      if (next === 'files') setFolderPath(() => []);
    },
    [clearSelection, setFolderPath],
  );

  const openFolder = useCallback(
    (folder: FolderRecord) => {
      setRoute('files');
      setFolderPath((path) => [...path, folder]);
    },
    [setFolderPath],
  );

  const { reset: resetView } = view;
  const reloadPage = useCallback(() => {
    setPageReloads((n) => n + 1);
    void loadView();
  }, [loadView]);
  const { reset: resetDrive } = drive;
  const { closeAll } = dialogs;
  const { signOut: accountSignOut } = account;
  const signOut = useCallback(async () => {
    const steps = table.screens.flatMap((s) => (s.onSignOut ? [s.onSignOut] : []));
    await accountSignOut(steps);
    // Nothing of the previous account stays on screen: lists, figures, place, search and selection.
    resetView();
    resetDrive();
    setFolderPathState([]);
    setQueryState('');
    setSelection(EMPTY_SELECTION);
    setMenu(null);
    closeAll();
  }, [table, accountSignOut, resetView, resetDrive, closeAll]);
  useEffect(() => {
    expiredRef.current = () => void signOut();
  }, [signOut]);

  const runItemAction = useCallback(
    (action: ItemAction, target: ItemTarget) => {
      const handler = table.itemAction(action);
      if (handler && apiRef.current) void handler(target, apiRef.current);
    },
    [table],
  );
  const runBulkAction = useCallback(
    (action: BulkAction, items: SelectedItems) => {
      const handler = table.bulkAction(action);
      if (handler && apiRef.current) void handler(items, apiRef.current);
    },
    [table],
  );
  const runWindowAction = useCallback(
    (action: WindowAction) => {
      const handler = table.windowAction(action);
      if (handler && apiRef.current) void handler(apiRef.current);
    },
    [table],
  );

  const { setSignInOpen } = account;
  const api: MainWindowApi = useMemo(
    () => ({
      user: session.user,
      session,
      isCurrentSession,
      onSignOut: account.onSignOut,
      signIn: () => setSignInOpen(true),
      signOut,
      sessionChecking: account.startState === 'checking',
      offlineText: account.offlineText,
      retrySessionCheck: account.retrySessionCheck,
      route,
      navigate,
      folderPath,
      currentFolderId,
      openFolder,
      cutPath: (depth) => setFolderPath((path) => path.slice(0, depth)),
      setFolderPath: (path) => {
        setRoute('files');
        setFolderPath(() => [...path]);
      },
      query,
      setQuery,
      loadView: view.loadView,
      markImportPending: () => {
        importPending.current = true;
      },
      viewData: view.viewData,
      viewFailure,
      loading: view.loading,
      viewBusy: view.busy,
      pageReloads,
      reloadPage,
      usage: view.usage,
      usageFailure: view.usageFailure,
      usageBusy: view.usageBusy,
      breakdown: view.breakdown,
      prefs,
      setPrefs,
      selection,
      setSelection,
      clearSelection,
      pinnedIds: drive.pinnedIds,
      driveAvailable: drive.driveAvailable,
      cacheSize: drive.cacheSize,
      refreshPins: drive.refreshPins,
      backupSources: backups.backupSources,
      backupStatus: backups.backupStatus,
      reloadBackupSources: backups.reloadBackupSources,
      showNotice,
      dismissNotice,
      confirmDialog,
      openDialog: dialogs.openDialog,
      closeDialog: dialogs.closeDialog,
      openContextMenu: (x: number, y: number, items: ContextMenuItem[]) => setMenu(items.length > 0 ? { x, y, items } : null),
      hasItemAction: (action) => table.itemAction(action) !== null,
      runItemAction,
      hasBulkAction: (action) => table.bulkAction(action) !== null,
      runBulkAction,
      hasWindowAction: (action) => table.windowAction(action) !== null,
      runWindowAction,
    }),
    [session, isCurrentSession, account.onSignOut, account.startState, account.offlineText, account.retrySessionCheck, setSignInOpen, signOut, route, navigate, folderPath, currentFolderId, openFolder, setFolderPath, query, setQuery, clearSelection, view.loadView, view.viewData, viewFailure, view.loading, view.busy, pageReloads, reloadPage, view.usage, view.usageFailure, view.usageBusy, view.breakdown, prefs, setPrefs, selection, drive.pinnedIds, drive.driveAvailable, drive.cacheSize, drive.refreshPins, backups, showNotice, dismissNotice, dialogs.openDialog, dialogs.closeDialog, table, runItemAction, runBulkAction, runWindowAction],
  );
  useEffect(() => {
    apiRef.current = api;
  });

  // Files dropped on the window upload on any route; the screen that handles drops picks the folder
  // (the open one while My files shows). The hint shows on My files.
  const fileDrag = useFileDrag();
  const dropHandler = table.screens.find((s) => s.onDrop)?.onDrop ?? null;
  useNativeEvent(onFileDrop, (paths) => {
    fileDrag.stop();
    const current = apiRef.current;
    if (dropHandler && current && current.user !== null && paths.length > 0) void dropHandler(paths, current);
  });

  const Sidebar = table.screens.find((s) => s.sidebar)?.sidebar ?? BasicSidebar;
  const SignIn = table.screens.find((s) => s.signInDialog)?.signInDialog ?? PlaceholderSignInDialog;
  const Aside = table.routeView(route)?.aside;
  const closeMenu = useCallback(() => setMenu(null), []);

  return (
    <MainWindowContext.Provider value={api}>
      <div className="app" {...fileDrag.handlers}>
        <TitleBar />
        <UpdateBanner />
        <div className="body">
          <Sidebar
            route={route}
            user={session.user}
            usage={view.usage}
            breakdown={view.breakdown}
            onNavigate={navigate}
            onSignIn={() => setSignInOpen(true)}
            onSignOut={() => void signOut()}
            onUpload={() => runWindowAction('upload')}
            onReload={() => void view.loadView()}
          />
          <MainArea />
          {Aside && session.user !== null && <Aside />}
        </div>
        {fileDrag.dragging && route === 'files' && <div className="dropzone">Drop to upload to this folder</div>}
        {table.screens.flatMap((s) => (s.overlays ?? []).map((Overlay, i) => <Overlay key={`${s.id}:${i}`} />))}
        <DialogHost open={dialogs.open} table={table} onClose={dialogs.closeInstance} />
        {account.signInOpen && (
          <SignIn
            onSignedIn={(user, note) => {
              account.signedIn(user);
              if (note) showNotice(note);
            }}
            onClose={() => setSignInOpen(false)}
          />
        )}
        {menu !== null && <ContextMenu menu={menu} onClose={closeMenu} />}
        <Toast notice={notice} />
      </div>
    </MainWindowContext.Provider>
  );
}
