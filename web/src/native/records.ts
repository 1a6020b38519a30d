// Records that cross the bridge, as the native side writes them.

export type XferKind = 'upload' | 'download';
export type XferState = 'running' | 'done' | 'failed';

/** Progress of one transfer ("xfer-progress"). */
export interface XferEvent {
  id: string;
  name: string;
  kind: XferKind;
  done: number;
  total: number;
  state: XferState;
  error: string | null;
}

/** Progress of one backup run ("backup-status"). */
export interface BackupStatus {
  id: string;
  state: 'running' | 'done' | 'error';
  uploaded: number;
  scanned: number;
  error: string | null;
}

/** One backed-up local folder. */
export interface BackupSource {
  id: string;
  path: string;
  name: string;
  driveRootId: string;
  paused: boolean;
  lastRun: number;
  fileCount: number;
  byteSize: number;
  /** The e-mail of the account that added it; absent for folders added before sources had an owner. */
  account?: string;
}

/**
 * One file found by scan_dir, or one it could not take as it is: "name" marks a file whose name (or
 * a folder's on its path) the account cannot hold as it is, a backslash or bytes that are not UTF-8
 * (relPath shows the names with U+FFFD for such bytes); "unreadable" marks a folder (relPath "" for
 * the scanned folder) that could not be read, so files below it may be missing from the list.
 */
export interface ScanEntry extends FileIdentity {
  relPath: string;
  absPath: string;
  size: number;
  mtime: number;
  issue?: 'name' | 'unreadable';
}

/**
 * What tells one version of a file from another beside its size and whole-second time, where the
 * file system keeps it (none over a network, on FUSE or FAT): the nanoseconds of its modification
 * time and the file's device and inode (a save that writes a new file and renames it over the old
 * one makes a new inode; so does a file moved or swapped in).
 */
export interface FileIdentity {
  mtimeNs?: number;
  dev?: number;
  ino?: number;
}

/**
 * What a download's destination must still be when the download takes its place: no file, or the
 * file of this size and mtime (whole seconds) as scan_dir reported it, and of its identity when the
 * scan told one.
 */
export type DestinationExpectation = { absent: true } | ({ size: number; mtime: number } & FileIdentity);

/**
 * Where a guarded download ended: its destination, or beside it as a conflict copy when the
 * destination changed. When placed at its destination on a file system that keeps identities: the
 * mtime (whole seconds) and identity of the file it put there, so that one saved or moved there
 * afterwards is told from it.
 */
export interface DownloadPlacement extends FileIdentity {
  path: string;
  keptBeside: boolean;
  /** Bytes written (the account's file may have changed since its size was seen). */
  size?: number;
  mtime?: number;
}

/** The version of an account file that a guarded replace may replace: its updatedAt, and size when known. */
export interface ReplaceExpectation {
  updatedAt: string;
  size?: number;
}

/**
 * What a guarded replace did: replaced (with the new version when the service named it), or not,
 * because the account holds another version (named here).
 */
export interface ReplaceOutcome {
  replaced: boolean;
  updatedAt?: string;
  size?: number;
  /** When replaced: the size and modification time (whole seconds) of the file as it was read and sent. */
  sentSize?: number;
  sentMtime?: number;
  /** And its identity, where its file system keeps one. */
  sentMtimeNs?: number;
  sentDev?: number;
  sentIno?: number;
}

/**
 * upload_sync's and upload_to_folder's answer when asked for detail: the new file's id, the size and
 * modification time (whole seconds) of the file as it was read and sent, the account folder it went
 * into (null: the top) and, for upload_sync, the folders along relDir in order.
 */
export interface UploadDetail extends FileIdentity {
  id: string;
  size: number;
  mtime: number;
  folderId: string | null;
  folders?: string[];
}

/** fp_status as the native side answers it. */
export interface FpStatus {
  registered: boolean;
  user_enabled: boolean;
  disconnected: boolean;
  supported: boolean;
}
