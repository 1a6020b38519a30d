// The picker in the window's dialog slot: it closes before the moves start.
import { useMainWindow } from '../../app/context';
import { actionContext, moveItems, type Selection } from '../file-ops';
import { MoveDialog } from './MoveDialog';

export const MOVE_DIALOG = 'move';

/** The items to move: files and folders as shown. */
export type MoveRequest = Selection;

export function MoveSlot({ props, onClose }: { props: unknown; onClose: () => void }) {
  const mw = useMainWindow();
  const request = props as MoveRequest;
  return (
    <MoveDialog
      count={request.files.length + request.folders.length}
      excludedFolderIds={request.folders.map((f) => f.id)}
      onClose={onClose}
      onPick={(folderId) => {
        const ctx = actionContext(mw);
        onClose();
        void moveItems(ctx, request, folderId);
      }}
    />
  );
}
