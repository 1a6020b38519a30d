// What a screen contributes to the main window. Each feature folder's index.ts exports one `screen`
// of this shape; the window collects them (screens.ts) and never names a feature itself.
import type { ComponentType, ReactNode } from 'react';
import type { StorageBreakdown, StorageUsage, UserRecord } from '../api/records';
import type { BulkAction, ItemAction, ItemTarget, SelectedItems, WindowAction } from './actions';
import type { MainWindowApi } from './context';
import type { Route } from './routes';

export type ItemHandler = (target: ItemTarget, mw: MainWindowApi) => void | Promise<void>;
export type BulkHandler = (items: SelectedItems, mw: MainWindowApi) => void | Promise<void>;
export type WindowHandler = (mw: MainWindowApi) => void | Promise<void>;
export type DropHandler = (paths: string[], mw: MainWindowApi) => void | Promise<void>;

/** What a route's load answers: any value its view knows how to draw. */
export type RouteLoader = (request: RouteLoadRequest) => Promise<unknown>;

export interface RouteLoadRequest {
  route: Route;
  /** The folder open in My files, or null at the top. */
  folderId: string | null;
  /** The trimmed search text. */
  query: string;
}

export interface RouteView {
  /** Draws the main area of the route. Use useMainWindow() for state and actions. */
  component: ComponentType;
  /** Fetches the route's lists; loadView stores the answer (see useMainWindow().viewData). */
  load?: RouteLoader;
  /** Drawn beside the main area while signed in (a details rail). */
  aside?: ComponentType;
  /**
   * Drawn at the start of the table bar: the selection's actions while something is selected, else
   * `otherwise` (the filters). The bar keeps its height, so the list below never moves.
   */
  selectionBar?: ComponentType<{ otherwise: ReactNode }>;
  /** How many files the loaded answer holds before filters (the filter controls show only then). */
  fileCount?: (data: unknown) => number;
}

export interface SignInDialogProps {
  /** Hands the signed-in account to the window (the token is already stored). */
  /** note: a short sentence for the window's toast (the sign-in could not be saved). */
  onSignedIn: (user: UserRecord, note?: string) => void;
  onClose: () => void;
}

export interface SidebarProps {
  route: Route;
  user: UserRecord | null;
  usage: StorageUsage | null;
  breakdown: StorageBreakdown | null;
  onNavigate: (route: Route) => void;
  onSignIn: () => void;
  onSignOut: () => void;
  onUpload: () => void;
  onReload: () => void;
}

/** A dialog drawn while it is open; opened with useMainWindow().openDialog(name, props). */
export type DialogComponent = ComponentType<{ props: unknown; onClose: () => void }>;

export interface SettingsSection {
  id: string;
  title: string;
  /** Lower first. */
  order: number;
  component: ComponentType;
}

export interface RailSection {
  id: string;
  /** Drawn below the details of one selected item (null to draw nothing). */
  render: (items: SelectedItems) => ReactNode;
}

export interface ToolbarButton {
  id: string;
  routes: readonly Route[];
  /** Drawn only while signed in. */
  component: ComponentType;
}

/** Called after each successful listing with its usage figures; firstLoad once per window life. */
export type AfterLoadHook = (info: { usage: StorageUsage; firstLoad: boolean }, mw: MainWindowApi) => void;

export interface Screen {
  /** Unique, for keys and diagnostics. */
  id: string;
  /** Lower first, where contributions have an order (menus keep their own fixed order). */
  order?: number;
  routes?: Partial<Record<Route, RouteView>>;
  dialogs?: Record<string, DialogComponent>;
  /** Replaces the built-in placeholder of the sign-in dialog. */
  signInDialog?: ComponentType<SignInDialogProps>;
  /** Replaces the built-in navigation. */
  sidebar?: ComponentType<SidebarProps>;
  settingsSections?: readonly SettingsSection[];
  itemActions?: Partial<Record<ItemAction, ItemHandler>>;
  bulkActions?: Partial<Record<BulkAction, BulkHandler>>;
  windowActions?: Partial<Record<WindowAction, WindowHandler>>;
  /** Files dropped on the window, on any route; the handler picks the target folder. */
  onDrop?: DropHandler;
  railSections?: readonly RailSection[];
  toolbarButtons?: readonly ToolbarButton[];
  /** Drawn for the window's whole life (docks, banners, listeners that must never miss an event). */
  overlays?: readonly ComponentType[];
  /** Start-up work run in the settings chain, in screen order; failures are ignored. */
  settingsChain?: () => Promise<void>;
  afterLoad?: AfterLoadHook;
  /** Sign-out steps run before the token is cleared, in screen order; failures are ignored. */
  onSignOut?: () => void | Promise<void>;
}
