// Records the page reads from the service's replies. Keys a record does not list are ignored.

export interface UserRecord {
  email: string;
  name?: string | null;
}

export type LoginResult =
  | { mfaRequired: true; mfaToken: string; mfaEnabled: boolean }
  | { mfaRequired: false; user: UserRecord };

export interface FileRecord {
  id: string;
  name: string;
  size: number;
  mimeType?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  starred?: boolean;
  shared?: boolean;
  scanStatus?: string | null;
  thumbUrl?: string | null;
  folderId?: string | null;
}

export interface FolderRecord {
  id: string;
  name: string;
  parentId: string | null;
  shared?: boolean;
  createdAt?: string | null;
  size?: number;
}

export interface BrowseResult {
  folder: FolderRecord | null;
  breadcrumb: FolderRecord[];
  folders: FolderRecord[];
  files: FileRecord[];
}

export interface SearchResult {
  folders: FolderRecord[];
  files: FileRecord[];
}

export interface StorageUsage {
  used: number;
  limit: number;
}

export interface TrashListing {
  files: FileRecord[];
  folders: FolderRecord[];
}

export interface SharedWithMeEntry {
  folderId: string;
  name: string;
  ownerName: string;
  role: string;
  sharedAt: string;
}

export interface ShareLink {
  token: string;
  expiresAt: string | null;
  hasPassword: boolean;
}

export interface ShareSettings {
  expiresInDays?: number | null;
  password?: string;
  removePassword?: boolean;
}

export interface FolderMember {
  id: string;
  accountId: string | null;
  email: string;
  name: string | null;
  role: string;
  pending: boolean;
}

export interface FileVersion {
  id: string;
  size: number;
  label: string | null;
  versionedAt: string;
}

export interface VersionList {
  retentionDays: number;
  current: { size: number; updatedAt: string };
  versions: FileVersion[];
}

export interface StorageBreakdown {
  used: number;
  byType: { key: string; label: string; count: number; bytes: number }[];
}

export interface DuplicateReport {
  isPro: boolean;
  sets: number;
  totalWasted: number;
  groups: { size: number; wasted: number; files: { id: string; name: string; keep: boolean }[] }[];
}

export interface MfaStatus {
  enabled: boolean;
  recoveryCodesRemaining: number;
  required: boolean;
}

export interface MfaSetup {
  qrCode: string;
  manualKey: string;
}

export interface EmailInAlias {
  enabled: boolean;
  address: string | null;
}

export interface MediaItem {
  id: string;
  name: string;
  mimeType: string;
  url: string;
  capturedAt?: string;
}

export interface MemoryGroup {
  key: string;
  yearsAgo: number;
  subtitle: string;
  count: number;
  files: MediaItem[];
}

export interface PhotoCursor {
  ts: string | number;
  id: string;
}

export interface PhotoPage {
  items: MediaItem[];
  nextCursor?: PhotoCursor | null;
}

export interface MemoriesSettings {
  notify: boolean;
  hideBefore: string | null;
  excludedFolderIds: string[];
  excludedFolders: { id: string; name: string }[];
}

export interface ChangeEntry {
  type: string;
  op: string;
  id: string;
  name: string;
  parentId?: string | null;
  updatedAt?: string;
  size?: number;
}

export interface ChangesPage {
  changes: ChangeEntry[];
  nextCursor: string;
  hasMore: boolean;
}
