// The file actions as the main window runs them: its state and messages become the actions' context.
import type { MainWindowApi } from '../../app/context';
import type { ItemTarget } from '../../app/actions';
import type { ActionContext, NameRequest } from './context';
import type { Item } from './itemActions';

export const NAME_DIALOG = 'file-name';

export interface NameDialogProps {
  request: NameRequest;
  resolve: (name: string | null) => void;
}

/** Opens the window's name dialog and answers the typed name, or null when it was cancelled. */
function askName(mw: MainWindowApi, request: NameRequest): Promise<string | null> {
  return new Promise((resolve) => mw.openDialog(NAME_DIALOG, { request, resolve } satisfies NameDialogProps));
}

/** The window as it is when an action starts: later navigation does not move the action's target. */
export function actionContext(mw: MainWindowApi): ActionContext {
  return {
    route: mw.route,
    currentFolderId: mw.currentFolderId,
    showNotice: mw.showNotice,
    loadView: () => void mw.loadView(),
    clearSelection: mw.clearSelection,
    confirm: mw.confirmDialog,
    askName: (request) => askName(mw, request),
  };
}

export function asItem(target: ItemTarget): Item {
  return target.kind === 'file' ? { kind: 'file', record: target.file } : { kind: 'folder', record: target.folder };
}
