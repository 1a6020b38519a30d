export type Route =
  | 'files'
  | 'recent'
  | 'starred'
  | 'shared'
  | 'shared-with-me'
  | 'trash'
  | 'photos'
  | 'memories'
  | 'signatures'
  | 'file-requests'
  | 'backups'
  | 'sync';

export const ROUTE_LABELS: Readonly<Record<Route, string>> = {
  files: 'My files',
  recent: 'Recent',
  starred: 'Starred',
  photos: 'Photos',
  memories: 'Memories',
  shared: 'Shared',
  'shared-with-me': 'Shared with me',
  trash: 'Trash',
  signatures: 'Signatures',
  'file-requests': 'File requests',
  backups: 'Backups',
  sync: 'Sync',
};
