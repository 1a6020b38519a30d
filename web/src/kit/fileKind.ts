// File kinds, their labels, colours and the list filters.

export type FileKind = 'pdf' | 'image' | 'doc' | 'other';

/** The parts of a file record that the classifiers read. */
export interface KindSource {
  name: string;
  mimeType?: string | null;
  createdAt?: string | null;
}

export const KIND_LABELS: Readonly<Record<FileKind, string>> = {
  pdf: 'PDF',
  image: 'Image',
  doc: 'Document',
  other: 'File',
};

export type KindFilter = 'all' | FileKind;

export const KIND_FILTERS: readonly { key: KindFilter; label: string }[] = [
  { key: 'all', label: 'All' },
  { key: 'pdf', label: 'PDF' },
  { key: 'image', label: 'Images' },
  { key: 'doc', label: 'Docs' },
  { key: 'other', label: 'Other' },
];

export type DateFilter = 'any' | '7d' | '30d' | '12m';

export const DATE_FILTERS: readonly { key: DateFilter; label: string }[] = [
  { key: 'any', label: 'Any time' },
  { key: '7d', label: 'Last 7 days' },
  { key: '30d', label: 'Last 30 days' },
  { key: '12m', label: 'Last 12 months' },
];

export const DATE_FILTER_DAYS: Readonly<Record<Exclude<DateFilter, 'any'>, number>> = {
  '7d': 7,
  '30d': 30,
  '12m': 365,
};

export const KIND_COLORS: Readonly<Record<FileKind, string>> = {
  pdf: 'var(--cat-pdf)',
  image: 'var(--cat-image)',
  doc: 'var(--cat-doc)',
  other: 'var(--cat-other)',
};

const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp', '.svg', '.heic', '.heif', '.avif', '.tif', '.tiff'];
const DOC_EXTENSIONS = ['.doc', '.docx', '.xls', '.xlsx', '.ppt', '.pptx', '.txt', '.rtf', '.odt', '.ods', '.odp', '.csv', '.md'];
const DOC_MIME_PARTS = ['msword', 'ms-excel', 'ms-powerpoint', 'officedocument', 'opendocument', 'rtf'];
const ARCHIVE_EXTENSIONS = ['.zip', '.tar', '.tgz', '.tar.gz', '.rar', '.7z'];
const ARCHIVE_MIME_PARTS = ['zip', 'x-tar', 'x-rar', 'x-7z', 'gzip'];

export function fileKind(file: KindSource): FileKind {
  const mime = (file.mimeType ?? '').toLowerCase();
  const name = (file.name ?? '').toLowerCase();
  if (mime === 'application/pdf' || name.endsWith('.pdf')) return 'pdf';
  if (mime.startsWith('image/') || IMAGE_EXTENSIONS.some((ext) => name.endsWith(ext))) return 'image';
  if (
    DOC_MIME_PARTS.some((part) => mime.includes(part)) ||
    mime.startsWith('text/') ||
    DOC_EXTENSIONS.some((ext) => name.endsWith(ext))
  ) {
    return 'doc';
  }
  return 'other';
}

/** The MIME type compared as it is; the name in any letter case. */
export function isPdf(file: KindSource): boolean {
  return file.mimeType === 'application/pdf' || (file.name ?? '').toLowerCase().endsWith('.pdf');
}

export function isArchive(file: KindSource): boolean {
  const name = (file.name ?? '').toLowerCase();
  const mime = (file.mimeType ?? '').toLowerCase();
  return ARCHIVE_EXTENSIONS.some((ext) => name.endsWith(ext)) || ARCHIVE_MIME_PARTS.some((part) => mime.includes(part));
}

export function matchesKindFilter(file: KindSource, key: KindFilter): boolean {
  return key === 'all' || fileKind(file) === key;
}

/** A file whose createdAt is missing or unreadable passes every filter. */
export function matchesDateFilter(file: KindSource, key: DateFilter, nowMs: number = Date.now()): boolean {
  if (key === 'any') return true;
  if (!file.createdAt) return true;
  const created = new Date(file.createdAt).getTime();
  if (Number.isNaN(created)) return true;
  return nowMs - created <= DATE_FILTER_DAYS[key] * 86_400_000;
}

export function kindColor(key: string): string {
  return KIND_COLORS[key as FileKind] ?? 'var(--cat-other)';
}

export interface RingSegment {
  key: string;
  bytes: number;
}

/** The conic gradient of the sidebar's storage ring, or null when there is nothing to draw. */
export function storageRingGradient(
  segments: readonly RingSegment[],
  total: number,
  colourOf: (key: string) => string,
  restColour: string,
): string | null {
  if (!(total > 0)) return null;
  const filled = segments.filter((s) => s.bytes > 0);
  if (filled.length === 0) return null;
  const parts: string[] = [];
  let sum = 0;
  for (const segment of filled) {
    const start = (sum / total) * 100;
    sum += segment.bytes;
    const end = Math.min(100, (sum / total) * 100);
    parts.push(`${colourOf(segment.key)} ${start}% ${end}%`);
    if (end >= 100) return `conic-gradient(${parts.join(', ')})`;
  }
  parts.push(`${restColour} ${(sum / total) * 100}% 100%`);
  return `conic-gradient(${parts.join(', ')})`;
}
