import type { FileRecord } from '../../api/records';
import { downloadFile } from '../file-ops';
import { PreviewDialog } from './PreviewDialog';

export const PREVIEW_DIALOG = 'preview';

export function PreviewSlot({ props, onClose }: { props: unknown; onClose: () => void }) {
  const file = props as FileRecord;
  return <PreviewDialog file={file} onClose={onClose} onDownload={() => void downloadFile(file)} />;
}
