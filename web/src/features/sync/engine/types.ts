// The records and ports of the sync engine. The engine reaches the local folder, the native transfer
// commands, the account's change feed and the page's storage only through these ports, so a run can be
// driven against an in-memory folder and account as well as through the app's real commands.
import type { ChangeEntry, ChangesPage } from '../../../api/records';
import type { Slicer } from './slices';
import type { DestinationExpectation, DownloadPlacement, FileIdentity, ReplaceExpectation, ReplaceOutcome, ScanEntry } from '../../../native/records';

export type { ChangeEntry, ChangesPage, DestinationExpectation, DownloadPlacement, FileIdentity, ReplaceExpectation, ReplaceOutcome, ScanEntry };

/** What syncs: everything, or the chosen folders (with everything below them) and files. */
export type SyncSelection = { mode: 'all' } | { mode: 'items'; folderIds: string[]; fileIds: string[] };

/**
 * One file that the sync folder and the account share, keyed by its relative path. Its identity
 * (the nanoseconds of its time, its device and inode) is that of the local file when last synced,
 * where the file system keeps one; records made before identities were kept have none.
 */
export interface SyncNode extends FileIdentity {
  /** The account's file id; empty when an upload's reply carried no id. */
  remoteId: string;
  /** The account file's updatedAt as last taken from the feed; "" while an own write is unconfirmed. */
  remoteUpdatedAt: string;
  /** Size and modification time (whole Unix seconds) of the local file when last synced. */
  size: number;
  mtime: number;
  /**
   * Set while this client's own upload or replace has not been seen in the feed yet: the feed cursor
   * after which the first upsert of remoteId is that write's echo (null: from the feed's start).
   */
  echoAfter?: string | null;
  /**
   * Set when the record was made by matching a local file to an account file by path and size alone:
   * their contents may differ, so the local file is never overwritten without a copy in the Trash.
   */
  unverified?: true;
}

/** The account's folder tree as the feed has shown it. */
export interface SyncFolderEntry {
  name: string;
  parentId: string | null;
}

export type SyncState = 'running' | 'done' | 'error';

/** One report of a run, passed to the caller's callback in order. */
export interface SyncProgress {
  state: SyncState;
  /** Selected account files handled so far in this run. */
  downloaded: number;
  /** Selected account files in this run's feed. */
  total: number;
  message?: string;
}

export type SyncReport = (progress: SyncProgress) => void;

/** The local sync folder. Paths given to it are absolute; failures reject (with any value). */
export interface LocalFilesPort {
  /**
   * Every file below root that the scan can see (some names, folders and links it never lists),
   * with entries marked "name" for files it cannot take as they are and "unreadable" for folders it
   * could not read.
   */
  scan(root: string): Promise<ScanEntry[]>;
  exists(absPath: string): Promise<boolean>;
  /** Moves a file to the system's Trash. */
  trash(absPath: string): Promise<void>;
}

/** The native transfer commands; each reports its own progress and failure to the Transfers dock. */
export interface TransferPort {
  /**
   * Replaces destPath only while it is still as expect says, checked just before the downloaded file
   * takes its place; otherwise the download lands beside it under a free conflict-copy name. Fails,
   * writing nothing, when a link or a file on the way would take the download out of root.
   */
  download(token: string, fileId: string, destPath: string, expect: DestinationExpectation, root: string): Promise<DownloadPlacement>;
  /**
   * Uploads a new file into place's folder (its folders found or made below place.folderId) and
   * answers what it sent. Fails with "folder_gone" only when the service refused a folder it no
   * longer holds (place.folderId, or one below it), having made no file; any other failure may
   * have come after the file was made.
   */
  upload(token: string, absPath: string, place: UploadPlace, name: string): Promise<UploadReceipt>;
  /**
   * Replaces the account file's content only while the account holds the version expect names,
   * checked with the service just before; answers the new version, or the version it holds instead.
   */
  replace(token: string, fileId: string, absPath: string, name: string, expect: ReplaceExpectation): Promise<ReplaceOutcome>;
}

/**
 * Where a new file goes: the folder relDir below the sync root, reached from the account folder
 * folderId (relDir's own folder, or its nearest ancestor known to this run; null: the account's top)
 * through the folders of below, found or made there.
 */
export interface UploadPlace {
  relDir: string;
  folderId: string | null;
  /** The part of relDir below folderId: "" when folderId is relDir's own folder. */
  below: string;
}

/**
 * What an upload did: the new file's id ("" when the answer carried none) and, when the native side
 * tells, the size and mtime (and identity) of the file it read and sent, the folder the file went
 * into and the folders of place.below in order.
 */
export interface UploadReceipt extends FileIdentity {
  id: string;
  size?: number;
  mtime?: number;
  folderId?: string | null;
  folders?: string[];
}

/** The account: its change feed and moving one file to its Trash. */
export interface AccountPort {
  fetchChanges(cursor: string | null, limit: number): Promise<ChangesPage>;
  trashFile(fileId: string): Promise<void>;
}

/** The page's local storage: set throws when the value does not fit. */
export interface StoragePort {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export interface SyncPorts {
  local: LocalFilesPort;
  transfers: TransferPort;
  account: AccountPort;
  storage: StoragePort;
  /** Milliseconds: when downloads end and how long a fresh look serves. */
  now(): number;
  /** How the engine's own work gives the page its turns (default: every few milliseconds). */
  slicer?: () => Slicer;
}

/** What a run needs besides the token and root: the selection, whose account it is, and its ports. */
export interface SyncRunContext {
  selection: SyncSelection;
  /** A stable key of the signed-in account (its user id): stored sync state belongs to one account. */
  account: string;
  /** Defaults to the app's native commands, the service API and window.localStorage. */
  ports?: Partial<SyncPorts>;
}
