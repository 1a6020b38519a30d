// The sharing dialogs in the window's dialog slots: they reload the view after a change and report
// through the window's toast.
import { useMainWindow } from '../../app/context';
import { MembersDialog, type MembersFolder } from './MembersDialog';
import { ShareDialog, type ShareTarget } from './ShareDialog';

export const SHARE_DIALOG = 'share';
export const MEMBERS_DIALOG = 'members';

export function ShareSlot({ props, onClose }: { props: unknown; onClose: () => void }) {
  const mw = useMainWindow();
  return (
    <ShareDialog target={props as ShareTarget} onClose={onClose} onChanged={() => void mw.loadView()} onNotice={mw.showNotice} />
  );
}

export function MembersSlot({ props, onClose }: { props: unknown; onClose: () => void }) {
  const mw = useMainWindow();
  return (
    <MembersDialog
      folder={props as MembersFolder}
      user={mw.user}
      onClose={onClose}
      onChanged={() => void mw.loadView()}
      onNotice={mw.showNotice}
    />
  );
}
