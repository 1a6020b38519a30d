import { useMainWindow } from '../../app/context';
import { downloadVersion } from '../file-ops';
import { VersionHistoryDialog } from './VersionHistoryDialog';

export const VERSIONS_DIALOG = 'versions';

export function VersionsSlot({ props, onClose }: { props: unknown; onClose: () => void }) {
  const mw = useMainWindow();
  const file = props as { id: string; name: string };
  return (
    <VersionHistoryDialog
      file={file}
      onClose={onClose}
      onChanged={() => void mw.loadView()}
      onDownload={(version) => void downloadVersion(mw, file, version)}
    />
  );
}
