// The toolbar's "Memories settings" button on the Memories route.
import { useMainWindow } from '../../app/context';
import { MEMORIES_SETTINGS_DIALOG } from './MemoriesSettingsDialog';

export function MemoriesSettingsButton() {
  const { openDialog } = useMainWindow();
  return (
    <button type="button" className="btn ghost sm" onClick={() => openDialog(MEMORIES_SETTINGS_DIALOG)}>
      Memories settings
    </button>
  );
}
