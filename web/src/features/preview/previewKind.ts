// How a file is shown in the preview: the first rule that holds wins. The MIME type is compared with
// its letter case as sent; the name in any letter case.
import type { FileRecord } from '../../api/records';

export type PreviewKind = 'image' | 'pdf' | 'video' | 'audio' | 'none';

const IMAGE = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp', '.svg'];
const VIDEO = ['.mp4', '.webm', '.mov', '.m4v', '.mkv'];
const AUDIO = ['.mp3', '.wav', '.ogg', '.m4a', '.aac', '.flac'];

export function previewKind(file: Pick<FileRecord, 'name' | 'mimeType'>): PreviewKind {
  const mime = file.mimeType ?? '';
  const name = (file.name ?? '').toLowerCase();
  const endsWith = (list: string[]) => list.some((ext) => name.endsWith(ext));
  if (mime.startsWith('image/') || endsWith(IMAGE)) return 'image';
  if (mime === 'application/pdf' || name.endsWith('.pdf')) return 'pdf';
  if (mime.startsWith('video/') || endsWith(VIDEO)) return 'video';
  if (mime.startsWith('audio/') || endsWith(AUDIO)) return 'audio';
  return 'none';
}
