// The settings dialog: account, appearance, general, security, email in, account actions and about.
import { Fragment, useState } from 'react';
import appIcon from '../../../../icons/128x128.png';
import type { StorageUsage, UserRecord } from '../../api/records';
import { openUrl } from '../../native/commands';
import type { Theme } from '../../native/theme';
import { formatBytes } from '../../kit/format';
import { LicensesButton } from '../../kit/Licenses';
import { WEB_FILES_URL } from '../../kit/links';
import { Modal } from '../../kit/Modal';
import { UI_SCALE_STEPS } from '../../app/zoom';
import { CloseGlyph } from '../../kit/icons';
import { WEB_BASE } from '../../settings';
import { useScreens } from '../../app/screens';
import { EmailInSettings, TwoFactorSettings } from '../security';
import { CheckGlyph } from './glyphs';
import { avatarLetter, displayName, makerNotice, usageLevel, usagePercent } from './usage';
import { updateButtonText, type UpdateControl } from './updateControl';

export const THEME_CHOICES: readonly { theme: Theme; label: string }[] = [
  { theme: 'system', label: 'System' },
  { theme: 'light', label: 'Light' },
  { theme: 'dark', label: 'Dark' },
];

export interface SettingsDialogProps {
  user: UserRecord | null;
  usage: StorageUsage | null;
  theme: Theme;
  uiScale: number;
  autostart: boolean;
  usageSharing: boolean;
  build: string;
  update: UpdateControl;
  onTheme: (theme: Theme) => void;
  onUiScale: (factor: number) => void;
  onToggleAutostart: () => void;
  onToggleUsageSharing: () => void;
  onClose: () => void;
  onSignOut: () => void;
  onFreeUpSpace: () => void;
  onFeedback: () => void;
  onDeleteAccount: () => void;
}

const open = (url: string) => () => void openUrl(url).catch(() => undefined);

function Toggle({ on }: { on: boolean }) {
  return (
    <span className={on ? 'toggle on' : 'toggle'} aria-hidden="true">
      <span className="knob" />
    </span>
  );
}

function UpdateButton({ update }: { update: UpdateControl }) {
  const text = updateButtonText(update);
  if (update.state === 'updating') return <span className="ab-upd-tx">{text}</span>;
  if (update.state === 'avail') {
    return (
      <button type="button" className="btn sm" onClick={update.install}>
        {text}
      </button>
    );
  }
  return (
    <button type="button" className="linkbtn" disabled={update.state === 'checking'} onClick={update.check}>
      {text}
    </button>
  );
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { user, usage, update } = props;
  // While recovery codes show they are the only copy the user gets: no stray key or click closes.
  const [codesShown, setCodesShown] = useState(false);
  const { settingsSections } = useScreens();
  const percent = usagePercent(usage);
  const level = usageLevel(percent);
  const year = new Date().getFullYear();

  const accountCard = user && (
    <>
      <div className="set-sec first">Account</div>
      <div className="set-card set-acct">
        <div className="acct-av">{avatarLetter(user)}</div>
        <div className="acct-meta">
          <div className="acct-nm">{displayName(user)}</div>
          <div className="acct-em">{user.email}</div>
        </div>
        <button
          type="button"
          className="linkbtn danger-text"
          onClick={() => {
            props.onClose();
            props.onSignOut();
          }}
        >
          Sign out
        </button>
      </div>
      {usage && (
        <div className="set-usage">
          <div className="su-top">
            <span>Storage</span>
            <span>
              <b>{formatBytes(usage.used)}</b> of {formatBytes(usage.limit)}
            </span>
          </div>
          <div className="su-bar">
            <div className={level === 'ok' ? 'su-fill' : `su-fill ${level}`} style={{ width: `${percent}%` }} />
          </div>
          <div className="su-foot">
            <button type="button" className="linkbtn" onClick={props.onFreeUpSpace}>
              Free up space
            </button>
            {' · '}
            <button type="button" className="linkbtn" onClick={open(WEB_FILES_URL)}>
              Upgrade storage ↗
            </button>
          </div>
        </div>
      )}
    </>
  );

  return (
    <Modal label="Settings" onClose={props.onClose} closable={!codesShown} className="settings">
      <div className="set-head">
        <h3>Settings</h3>
        <button type="button" className="set-x" aria-label="Close" onClick={props.onClose}>
          <CloseGlyph />
        </button>
      </div>
      <div className="set-body">
        {accountCard}
        <div className={user ? 'set-sec' : 'set-sec first'}>Appearance</div>
        <div className="theme-cards">
          {THEME_CHOICES.map(({ theme, label }) => (
            <button
              type="button"
              key={theme}
              className={props.theme === theme ? 'theme-card on' : 'theme-card'}
              aria-pressed={props.theme === theme}
              onClick={() => props.onTheme(theme)}
            >
              <span className={`tc-prev tc-${theme}`} aria-hidden="true">
                <span className="s" />
                <span className="m">
                  <i />
                  <i />
                  <i />
                </span>
              </span>
              <span className="tc-label">
                {label}
                {props.theme === theme && <CheckGlyph />}
              </span>
            </button>
          ))}
        </div>
        <div className="set-hint">System follows your desktop’s light or dark style.</div>
        <div className="set-card zoom-card">
          <div className="set-row static">
            <div className="rl">
              <div>Interface size</div>
              <div className="sub">Scales the whole window, text and everything around it. Ctrl with plus or minus does the same.</div>
            </div>
            <div className="zoom-steps" role="group" aria-label="Interface size">
              {UI_SCALE_STEPS.map((step) => (
                <button
                  type="button"
                  key={step}
                  className={props.uiScale === step ? 'zoom-step on' : 'zoom-step'}
                  aria-pressed={props.uiScale === step}
                  onClick={() => props.onUiScale(step)}
                >
                  {Math.round(step * 100)}%
                </button>
              ))}
            </div>
          </div>
        </div>
        <div className="set-sec">General</div>
        <div className="set-card">
          <button type="button" className="set-row" role="switch" aria-checked={props.autostart} onClick={props.onToggleAutostart}>
            <span className="rl">
              <span>Start at login</span>
              <span className="sub">Open Korvane Drive when you log in to your desktop.</span>
            </span>
            <Toggle on={props.autostart} />
          </button>
          <button
            type="button"
            className="set-row"
            role="switch"
            aria-checked={props.usageSharing}
            onClick={props.onToggleUsageSharing}
          >
            <span className="rl">
              <span>Share anonymous usage</span>
              <span className="sub">App version and OS only, never your files.</span>
            </span>
            <Toggle on={props.usageSharing} />
          </button>
        </div>
        {settingsSections.map(({ id, title, component: Section }) => (
          <Fragment key={id}>
            <div className="set-sec">{title}</div>
            <Section />
          </Fragment>
        ))}
        {user && (
          <>
            <TwoFactorSettings onCodesShown={setCodesShown} />
            <EmailInSettings />
            <div className="set-sec">Account</div>
            <div className="set-card">
              <button type="button" className="set-row" onClick={props.onFeedback}>
                <span className="rl">
                  <span>Send feedback</span>
                  <span className="sub">Tell us what to fix or build next.</span>
                </span>
                <span className="chev">›</span>
              </button>
              <button type="button" className="set-row" onClick={props.onDeleteAccount}>
                <span className="rl">
                  <span>Delete account</span>
                  <span className="sub">Deactivate and queue permanent erasure.</span>
                </span>
                <span className="chev">›</span>
              </button>
            </div>
          </>
        )}
        <div className="set-sec">About</div>
        <div className="set-card set-about">
          <div className="ab-app">
            <img className="ab-ic" src={appIcon} alt="" width={40} height={40} />
            <div>
              <div className="ab-name">Korvane Drive</div>
              {props.build !== '' && <div className="ab-ver">{props.build}</div>}
            </div>
            <div className="ab-upd">
              <UpdateButton update={update} />
            </div>
          </div>
          {update.state === 'avail' && update.failure !== null && (
            <div className="ab-upd-err" role="alert">
              {update.failure}
            </div>
          )}
          <div className="ab-links">
            <button type="button" className="linkbtn" onClick={open(`${WEB_BASE}/files`)}>
              Open on the web ↗
            </button>
            <span className="ab-dot">·</span>
            <button type="button" className="linkbtn" onClick={open(`${WEB_BASE}/terms`)}>
              Terms ↗
            </button>
            <span className="ab-dot">·</span>
            <button type="button" className="linkbtn" onClick={open(`${WEB_BASE}/privacy`)}>
              Privacy ↗
            </button>
            <span className="ab-dot">·</span>
            <LicensesButton className="linkbtn" label="Licenses" />
          </div>
          <div className="ab-cprt">{makerNotice(year)}</div>
        </div>
      </div>
      <div className="set-foot">
        <button type="button" className="btn" onClick={props.onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}
