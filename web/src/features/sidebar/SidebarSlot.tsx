// The sidebar as the window's slot: the window's props plus the usage breakdown it loads and why its
// figures could not be loaded.
import type { SidebarProps as SlotProps } from '../../app/screen';
import { useMainWindow } from '../../app/context';
import { Sidebar } from './Sidebar';

export function SidebarSlot({ route, user, usage, onNavigate, onSignIn, onSignOut, onUpload, onReload }: SlotProps) {
  const { breakdown, usageFailure, usageBusy } = useMainWindow();
  return (
    <Sidebar
      route={route}
      user={user}
      usage={usage}
      usageFailure={usageFailure}
      usageBusy={usageBusy}
      breakdown={breakdown ?? null}
      onRoute={onNavigate}
      onUpload={onUpload}
      onSignIn={onSignIn}
      onSignOut={onSignOut}
      onChanged={onReload}
    />
  );
}
