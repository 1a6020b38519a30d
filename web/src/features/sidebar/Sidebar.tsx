// The main window's left column: Upload, navigation, storage meter, account entry and version line.
// It owns the settings dialog and the dialogs opened from it or from the meter.
import { useEffect, useRef, useState, type ComponentType } from 'react';
import type { StorageBreakdown, StorageUsage, UserRecord } from '../../api/records';
import { appBuild } from '../../native/commands';
import { autostartEnabled, disableAutostart, enableAutostart, getAppVersion } from '../../native/plugins';
import { setTheme, storedTheme, type Theme } from '../../native/theme';
import { setUsageSharing, usageSharingEnabled } from '../../native/usage';
import {
  ClockIcon,
  FolderIcon,
  ImageIcon,
  LinkIcon,
  PencilIcon,
  PeopleIcon,
  PhotosIcon,
  StarIcon,
  SyncIcon,
  TrashIcon,
  UploadIcon,
  type IconProps,
} from '../../kit/icons';
import { ROUTE_LABELS, type Route } from '../../app/routes';
import { applyUiScale, readUiScale } from '../../app/zoom';
import { FreeUpSpaceDialog } from '../free-space';
import { DeleteAccountDialog, FeedbackDialog } from '../security';
import { SettingsDialog, avatarLetter, displayName, useUpdateControl, versionLine } from '../settings';
import { useSizeMarks, type SizeMarks } from '../../kit/sizeMarks';
import { GearIcon, SignOutIcon } from './glyphs';
import { StorageMeter } from './StorageMeter';

/** The column's heights at which the footer's extras give way (sidebar.css). */
const SIDE_MARKS: SizeMarks = { height: [695, 673, 655] };

export interface SidebarProps {
  route: Route;
  user: UserRecord | null;
  usage: StorageUsage | null;
  /** The usage figures could not be loaded: the meter says this in their place. */
  usageFailure?: string | null;
  /** The figures load now: the meter's Try again waits. */
  usageBusy?: boolean;
  breakdown: StorageBreakdown | null;
  onRoute: (route: Route) => void;
  onUpload: () => void;
  onSignIn: () => void;
  onSignOut: () => void;
  onChanged: () => void;
}

export const NAV_GROUPS: readonly { label: string; rows: readonly { route: Route; icon: ComponentType<IconProps> }[] }[] = [
  {
    label: 'Files',
    rows: [
      { route: 'files', icon: FolderIcon },
      { route: 'recent', icon: ClockIcon },
      { route: 'starred', icon: StarIcon },
      { route: 'photos', icon: PhotosIcon },
      { route: 'memories', icon: ImageIcon },
      { route: 'shared', icon: LinkIcon },
      { route: 'shared-with-me', icon: PeopleIcon },
      { route: 'trash', icon: TrashIcon },
    ],
  },
  {
    label: 'Send & collect',
    rows: [
      { route: 'signatures', icon: PencilIcon },
      { route: 'file-requests', icon: UploadIcon },
    ],
  },
  {
    label: 'Backup & sync',
    rows: [
      { route: 'backups', icon: UploadIcon },
      { route: 'sync', icon: SyncIcon },
    ],
  },
];

export function Sidebar({ route, user, usage, usageFailure = null, usageBusy = false, breakdown, onRoute, onUpload, onSignIn, onSignOut, onChanged }: SidebarProps) {
  const side = useRef<HTMLElement>(null);
  useSizeMarks(side, SIDE_MARKS);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [freeUpOpen, setFreeUpOpen] = useState(false);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [build, setBuild] = useState('');
  const [autostart, setAutostart] = useState(false);
  const [usageSharing, setUsageSharingState] = useState(usageSharingEnabled);
  const [theme, setThemeState] = useState<Theme>(storedTheme);
  const [uiScale, setUiScale] = useState(readUiScale);
  const update = useUpdateControl();

  // A sign-out (the user's own, or one the window makes when the token expired) closes every dialog of
  // the account that was signed in, so none reopens for the next account.
  const [dialogsFor, setDialogsFor] = useState(user);
  if (dialogsFor !== user) {
    setDialogsFor(user);
    if (dialogsFor !== null) {
      setSettingsOpen(false);
      setFreeUpOpen(false);
      setFeedbackOpen(false);
      setDeleteOpen(false);
    }
  }

  useEffect(() => {
    getAppVersion().then(
      (answer) => setVersion(typeof answer === 'string' && answer !== '' ? answer : null),
      () => undefined,
    );
    appBuild().then(
      (answer) => setBuild(typeof answer === 'string' ? answer : ''),
      () => undefined,
    );
    autostartEnabled().then(
      (answer) => setAutostart(answer === true),
      () => undefined,
    );
  }, []);

  // The switch shows the new state only once the system took it; a refusal leaves it as it was.
  const toggleAutostart = () => {
    const change = autostart ? disableAutostart() : enableAutostart();
    change.then(
      () => setAutostart(!autostart),
      () => undefined,
    );
  };

  // Dialogs opened over the settings close with the user gone.
  const signedIn = user !== null;
  const showFreeUp = freeUpOpen && signedIn;

  return (
    <aside ref={side} className="side">
      <button type="button" className="new-btn" disabled={!signedIn} onClick={onUpload}>
        <UploadIcon /> Upload
      </button>
      <nav className="side-nav" aria-label="Places">
        {NAV_GROUPS.map((group) => (
          <div key={group.label}>
            <div className="grp">{group.label}</div>
            {group.rows.map(({ route: target, icon: Icon }) => (
              <button
                type="button"
                key={target}
                className={target === route ? 'nav active' : 'nav'}
                aria-current={target === route ? 'page' : undefined}
                onClick={() => onRoute(target)}
              >
                <Icon />
                {ROUTE_LABELS[target]}
              </button>
            ))}
          </div>
        ))}
        <div className="grp">General</div>
        <button
          type="button"
          className="nav"
          onClick={() => {
            setUiScale(readUiScale());
            setSettingsOpen(true);
          }}
        >
          <GearIcon />
          Settings
        </button>
      </nav>
      <div className="side-foot">
        {user && (
          <StorageMeter usage={usage} breakdown={breakdown} failure={usageFailure} busy={usageBusy} onRetry={onChanged} onCleanUp={() => setFreeUpOpen(true)} />
        )}
        {user ? (
          <div className="acct">
            <div className="acct-av">{avatarLetter(user)}</div>
            <div className="acct-id">
              <div className="acct-name">{displayName(user)}</div>
              <div className="acct-email">{user.email}</div>
            </div>
            <button type="button" className="acct-out" title="Sign out" aria-label="Sign out" onClick={onSignOut}>
              <SignOutIcon />
            </button>
          </div>
        ) : (
          <button type="button" className="acct acct-in" onClick={onSignIn}>
            <span className="acct-av">?</span>
            <span className="acct-id">
              <span className="acct-name">Sign in</span>
            </span>
          </button>
        )}
        <div className="app-version">{versionLine(version)}</div>
      </div>
      {settingsOpen && (
        <SettingsDialog
          user={user}
          usage={usage}
          theme={theme}
          uiScale={uiScale}
          autostart={autostart}
          usageSharing={usageSharing}
          build={build}
          update={update}
          onTheme={(next) => {
            setTheme(next);
            setThemeState(next);
          }}
          onUiScale={(factor) => {
            setUiScale(factor);
            applyUiScale(factor);
          }}
          onToggleAutostart={toggleAutostart}
          onToggleUsageSharing={() => {
            const next = !usageSharing;
            setUsageSharingState(next);
            setUsageSharing(next);
          }}
          onClose={() => setSettingsOpen(false)}
          onSignOut={onSignOut}
          onFreeUpSpace={() => setFreeUpOpen(true)}
          onFeedback={() => setFeedbackOpen(true)}
          onDeleteAccount={() => setDeleteOpen(true)}
        />
      )}
      {showFreeUp && <FreeUpSpaceDialog usage={usage} onClose={() => setFreeUpOpen(false)} onChanged={onChanged} />}
      {feedbackOpen && user && <FeedbackDialog user={user} onClose={() => setFeedbackOpen(false)} />}
      {deleteOpen && user && (
        <DeleteAccountDialog
          onClose={() => setDeleteOpen(false)}
          onDeleted={() => {
            setDeleteOpen(false);
            setSettingsOpen(false);
            onSignOut();
          }}
        />
      )}
    </aside>
  );
}
