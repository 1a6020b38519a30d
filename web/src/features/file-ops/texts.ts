// Wording shared by the file actions: quoted names, counts with their singular form, default names.

/** A name between the curly quotes every dialog and toast uses. */
export function quoted(name: string): string {
  return `“${name}”`;
}

/** "{n} item" for 1, "{n} items" otherwise. */
export function countOf(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export const SELECTION_ZIP_NAME = 'Korvane files.zip';

/** The title of the Upload button's file picker: what it chooses. */
export const UPLOAD_PICKER_TITLE = 'Choose files to upload';

export function folderZipName(folderName: string): string {
  return `${folderName}.zip`;
}

/** Said after a compress that had folders selected: the archive holds files only. */
export function foldersLeftOutText(folderCount: number): string {
  if (folderCount <= 0) return '';
  return folderCount === 1
    ? ' 1 selected folder was left out: only files can be compressed.'
    : ` ${folderCount} selected folders were left out: only files can be compressed.`;
}
