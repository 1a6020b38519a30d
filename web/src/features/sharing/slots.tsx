// The sharing dialogs in the window's dialog slots: they reload the view after a change and report
// through the window's toast, also when the change lands after the dialog closed, as long as the
// account that made it is still signed in.
import { useState } from 'react';
import { useMainWindow } from '../../app/context';
import { MembersDialog, type MembersFolder } from './MembersDialog';
import { ShareDialog, type ShareTarget } from './ShareDialog';

export const SHARE_DIALOG = 'share';
export const MEMBERS_DIALOG = 'members';

function useReports() {
  const mw = useMainWindow();
  const [epoch] = useState(mw.session.epoch);
  const { loadView, showNotice, isCurrentSession } = mw;
  return {
    onChanged: () => isCurrentSession(epoch) && void loadView(),
    onNotice: (text: string) => isCurrentSession(epoch) && showNotice(text),
  };
}

export function ShareSlot({ props, onClose }: { props: unknown; onClose: () => void }) {
  const reports = useReports();
  return <ShareDialog target={props as ShareTarget} onClose={onClose} {...reports} />;
}

export function MembersSlot({ props, onClose }: { props: unknown; onClose: () => void }) {
  const mw = useMainWindow();
  const reports = useReports();
  return <MembersDialog folder={props as MembersFolder} user={mw.user} onClose={onClose} {...reports} />;
}
