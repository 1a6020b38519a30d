import { describe, expect, it, vi } from 'vitest';
import type { FileRecord, FolderRecord } from '../api/records';
import { fileMenuItems, folderMenuItems, menuPoint, placeMenu, type MenuContext } from './menus';
import type { Route } from './routes';
import type { ItemAction } from './actions';

const ALL: ItemAction[] = [
  'preview', 'download', 'share', 'members', 'request-files', 'send-for-signature', 'star', 'keep-offline',
  'make-on-demand', 'move', 'rename', 'copy', 'extract', 'versions', 'hide-from-memories', 'trash', 'restore',
  'delete-forever',
];

function ctx(route: Route, options: { drive?: boolean; pinned?: string[]; handled?: ItemAction[] } = {}): MenuContext {
  const handled = new Set(options.handled ?? ALL);
  return {
    route,
    driveAvailable: options.drive ?? false,
    pinnedIds: new Set(options.pinned ?? []),
    has: (action) => handled.has(action),
    run: vi.fn(),
    open: vi.fn(),
  };
}

const pdf: FileRecord = { id: 'f1', name: 'a.pdf', size: 1, mimeType: 'application/pdf', starred: true, shared: true };
const zip: FileRecord = { id: 'f2', name: 'b.zip', size: 1, mimeType: 'application/zip' };
const folder: FolderRecord = { id: 'd1', name: 'Docs', parentId: null };

const labels = (items: { label: string; danger: boolean }[]) => items.map((i) => (i.danger ? `!${i.label}` : i.label));

describe('context menus', () => {
  it.each([
    ['a shared, starred PDF', pdf, ctx('files'), ['Preview', 'Download', 'Manage sharing', 'Send for signature…', 'Unstar', 'Move to…', 'Rename', 'Make a copy', 'Version history…', '!Move to Trash']],
    ['an archive with the drive', zip, ctx('recent', { drive: true }), ['Preview', 'Download', 'Share', 'Star', 'Keep offline', 'Move to…', 'Rename', 'Make a copy', 'Extract here', 'Version history…', '!Move to Trash']],
    ['a pinned file with the drive', zip, ctx('files', { drive: true, pinned: ['f2'], handled: ['make-on-demand', 'keep-offline'] }), ['Make on-demand']],
    ['a file in the Trash', pdf, ctx('trash'), ['Restore', '!Delete forever']],
    // Entries whose action no screen handles are left out.
    ['a file with only downloads handled', pdf, ctx('files', { handled: ['download'] }), ['Download']],
  ] as const)('%s', (_label, item, context, expected) => {
    expect(labels(fileMenuItems(item, context))).toEqual(expected);
  });

  it('folders: Open always, the rest when handled, Restore and Delete forever in the Trash', () => {
    expect(labels(folderMenuItems(folder, ctx('files')))).toEqual([
      'Open', 'People with access', 'Share', 'Request files…', 'Download', 'Hide from Memories', 'Move to…', 'Rename', '!Move to Trash',
    ]);
    expect(labels(folderMenuItems(folder, ctx('files', { handled: [] })))).toEqual(['Open']);
    expect(labels(folderMenuItems(folder, ctx('trash')))).toEqual(['Restore', '!Delete forever']);
  });

  it('an entry runs its action with the item', () => {
    const context = ctx('files');
    fileMenuItems(pdf, context).find((i) => i.label === 'Rename')?.action();
    expect(context.run).toHaveBeenCalledWith('rename', { kind: 'file', file: pdf });
    folderMenuItems(folder, context)[0]?.action();
    expect(context.open).toHaveBeenCalledWith(folder);
  });

  it('opens at the point and is moved in by its measured size to fit the window, 4 px from its edges', () => {
    const window = { width: 1160, height: 780 };
    const cases: [string, number, number, { width: number; height: number }, object][] = [
      ['room enough', 100, 100, { width: 190, height: 327 }, { left: 100, top: 100 }],
      ['near the bottom edge', 400, 737, { width: 190, height: 327 }, { left: 400, top: 780 - 4 - 327 }],
      ['near the right edge', 1100, 200, { width: 190, height: 327 }, { left: 1160 - 4 - 190, top: 200 }],
      ['in the corner', 1159, 779, { width: 190, height: 440 }, { left: 966, top: 336 }],
      ['at the very edge', 0, 0, { width: 190, height: 327 }, { left: 4, top: 4 }],
      ['taller than the window', 300, 500, { width: 190, height: 900 }, { left: 300, top: 4, maxHeight: 772 }],
    ];
    for (const [name, x, y, menu, place] of cases) expect(placeMenu(x, y, menu, window), name).toEqual(place);
  });

  it('opened from the keyboard, it opens 24 px inside the element and at most 32 px below its top', () => {
    expect(menuPoint(0, 0, { left: 10, top: 100, height: 48 })).toEqual({ x: 34, y: 132 });
    expect(menuPoint(0, 0, { left: 10, top: 100, height: 20 })).toEqual({ x: 34, y: 120 });
    expect(menuPoint(5, 6, { left: 10, top: 100, height: 48 })).toEqual({ x: 5, y: 6 });
  });
});
