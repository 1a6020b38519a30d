// The file views of the main window: My files with its breadcrumbs and search, Recent, Starred,
// Shared, Shared with me and Trash, in list or grid, with the details rail.
import type { RouteView, Screen } from '../../app/screen';
import { DetailsRail } from './DetailsRail';
import { FilesView } from './FilesView';
import { SelectionBar } from './Parts';
import { asListData, loadMyFiles, loadRecent, loadShared, loadSharedWithMe, loadStarred, loadTrash } from './loaders';

const fileCount = (data: unknown) => asListData(data)?.files.length ?? 0;

function listRoute(load: RouteView['load']): RouteView {
  return { component: FilesView, aside: DetailsRail, selectionBar: SelectionBar, load, fileCount };
}

export const screen: Screen = {
  id: 'files',
  order: 0,
  routes: {
    files: listRoute(loadMyFiles),
    recent: listRoute(loadRecent),
    starred: listRoute(loadStarred),
    shared: listRoute(loadShared),
    'shared-with-me': listRoute(loadSharedWithMe),
    trash: listRoute(loadTrash),
  },
};

export { arrange, compareItems } from './arrange';
export type { ListData } from './loaders';
