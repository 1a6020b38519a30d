// The table of screens. Every features/<name>/index.ts that exports `screen` is picked up here, so a
// new screen plugs in by adding its folder; no window file names it.
import { createContext, useContext } from 'react';
import type { BulkAction, ItemAction, WindowAction } from './actions';
import type {
  BulkHandler,
  DialogComponent,
  ItemHandler,
  RailSection,
  RouteView,
  Screen,
  SettingsSection,
  ToolbarButton,
  WindowHandler,
} from './screen';
import type { Route } from './routes';

const modules = import.meta.glob<{ screen?: Screen }>('../features/*/index.ts', { eager: true });

/** The screens of the given feature modules, in their order (then by id, so the result is stable). */
export function collectScreens(found: Record<string, { screen?: Screen }>): Screen[] {
  const screens = Object.values(found)
    .map((module) => module.screen)
    .filter((screen): screen is Screen => screen !== undefined);
  return screens.sort((a, b) => (a.order ?? 100) - (b.order ?? 100) || a.id.localeCompare(b.id));
}

export const SCREENS: readonly Screen[] = collectScreens(modules);

/** Everything the screens contribute, merged once per set of screens. */
export interface ScreenTable {
  screens: readonly Screen[];
  routeView(route: Route): RouteView | null;
  itemAction(action: ItemAction): ItemHandler | null;
  bulkAction(action: BulkAction): BulkHandler | null;
  windowAction(action: WindowAction): WindowHandler | null;
  dialog(name: string): DialogComponent | null;
  settingsSections: readonly SettingsSection[];
  railSections: readonly RailSection[];
  toolbarButtons: readonly ToolbarButton[];
}

function firstOf<K extends string, V>(maps: (Partial<Record<K, V>> | undefined)[]): Map<K, V> {
  const merged = new Map<K, V>();
  for (const map of maps) {
    if (!map) continue;
    for (const [key, value] of Object.entries(map) as [K, V][]) {
      if (value !== undefined && !merged.has(key)) merged.set(key, value);
    }
  }
  return merged;
}

export function buildScreenTable(screens: readonly Screen[]): ScreenTable {
  const routes = firstOf<Route, RouteView>(screens.map((s) => s.routes));
  const items = firstOf<ItemAction, ItemHandler>(screens.map((s) => s.itemActions));
  const bulk = firstOf<BulkAction, BulkHandler>(screens.map((s) => s.bulkActions));
  const window = firstOf<WindowAction, WindowHandler>(screens.map((s) => s.windowActions));
  const dialogs = firstOf<string, DialogComponent>(screens.map((s) => s.dialogs));
  return {
    screens,
    routeView: (route) => routes.get(route) ?? null,
    itemAction: (action) => items.get(action) ?? null,
    bulkAction: (action) => bulk.get(action) ?? null,
    windowAction: (action) => window.get(action) ?? null,
    dialog: (name) => dialogs.get(name) ?? null,
    settingsSections: screens.flatMap((s) => s.settingsSections ?? []).sort((a, b) => a.order - b.order),
    railSections: screens.flatMap((s) => s.railSections ?? []),
    toolbarButtons: screens.flatMap((s) => s.toolbarButtons ?? []),
  };
}

export const ScreenTableContext = createContext<ScreenTable>(buildScreenTable(SCREENS));

/** The merged contributions of every screen (tests may provide their own table). */
export function useScreens(): ScreenTable {
  return useContext(ScreenTableContext);
}
