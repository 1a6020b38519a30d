// The rules of file requests: the body sent for a new link, the dates it may expire on, and the card text.
import type { FileRequest, NewFileRequest } from '../../api/collect';

const pad = (n: number) => String(n).padStart(2, '0');

/** Today in the user's own time zone, as a date field reads it (YYYY-MM-DD). */
export function localToday(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The end (23:59:59 local time) of a chosen local day, as a UTC instant; null for a value that is no date. */
export function endOfDayIso(date: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const end = new Date(year, month - 1, day, 23, 59, 59, 0);
  if (end.getFullYear() !== year || end.getMonth() !== month - 1 || end.getDate() !== day) return null;
  return end.toISOString();
}

/** The field read as a whole number from its leading digits; kept only above 0. */
export function parseMaxFiles(text: string): number | undefined {
  const value = parseInt(text, 10);
  return Number.isFinite(value) && value > 0 ? value : undefined;
}

export function newFileRequest(folderId: string, title: string, date: string, maxFiles: string): NewFileRequest {
  const body: NewFileRequest = { folderId };
  const trimmed = title.trim();
  if (trimmed !== '') body.title = trimmed;
  const expiresAt = date === '' ? null : endOfDayIso(date);
  if (expiresAt !== null) body.expiresAt = expiresAt;
  const max = parseMaxFiles(maxFiles);
  if (max !== undefined) body.maxFiles = max;
  return body;
}

export function requestName(request: FileRequest): string {
  return request.title || request.folderName || 'Upload link';
}

/** The card's meta after its state word: the uploads and the folder. */
export function requestCounts(request: FileRequest): string {
  const count = request.uploadCount ?? 0;
  const uploads = ` · ${count} upload${count === 1 ? '' : 's'}`;
  return request.folderName ? `${uploads} · ${request.folderName}` : uploads;
}
