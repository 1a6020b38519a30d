// What the file actions need from the main window. The window hands one of these to every action;
// tests hand a recording one.
import type { FileRecord, FolderRecord } from '../../api/records';

export interface NameRequest {
  title: string;
  confirmLabel: string;
  initial: string;
}

export interface ActionContext {
  /** The main window's route ("files", "recent", "trash", ...). */
  route: string;
  /** The folder open in My files; null at the top. */
  currentFolderId: string | null;
  showNotice(text: string): void;
  /** Reloads the current view with its loading state. */
  loadView(): void;
  clearSelection(): void;
  /** The native warning dialog with Yes and No; true for Yes. */
  confirm(message: string, title: string): Promise<boolean>;
  /** The one-line name dialog; null when it was cancelled. Answers the trimmed name. */
  askName(request: NameRequest): Promise<string | null>;
}

/** The selected items as shown, files and folders each in shown order. */
export interface Selection {
  files: FileRecord[];
  folders: FolderRecord[];
}

export function selectionSize(selection: Selection): number {
  return selection.files.length + selection.folders.length;
}
