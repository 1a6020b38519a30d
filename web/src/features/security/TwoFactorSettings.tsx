// The "Security" section: two-factor status, set-up, turning off and new recovery codes.
import { useEffect, useRef, useState } from 'react';
import {
  beginMfaSetup,
  disableMfa,
  enableMfa,
  getMfaStatus,
  regenerateRecoveryCodes,
} from '../../api/account';
import { errorText } from '../../api/client';
import type { MfaSetup, MfaStatus } from '../../api/records';
import { useLoaded } from '../../hooks/useLoaded';
import { LoadFailed } from '../../kit/LoadFailed';
import { useCopied } from './useCopied';
import { mfaStatusLine, setupCodeReady } from './texts';

export const ERROR_STYLE = { color: '#b42318', fontSize: 13 } as const;

export function RecoveryCodesCard({ codes }: { codes: string[] }) {
  const [copied, copy] = useCopied();
  return (
    <div className="set-card rc-card">
      <p className="rc-tx">
        Save these recovery codes somewhere safe. Each one can be used once if you lose your authenticator. They will
        not be shown again.
      </p>
      <div className="rc-codes">
        {codes.map((code) => (
          <code key={code}>{code}</code>
        ))}
      </div>
      <button type="button" className="btn sm" onClick={() => copy(codes.join('\n'))}>
        {copied ? 'Copied' : 'Copy all'}
      </button>
    </div>
  );
}

export interface TwoFactorSettingsProps {
  /** Told whether recovery codes show, so that the dialog around them closes only on purpose. */
  onCodesShown?: (shown: boolean) => void;
}

export function TwoFactorSettings({ onCodesShown }: TwoFactorSettingsProps) {
  const loaded = useLoaded(getMfaStatus, 'status', 'Could not load your two-factor status.');
  const status: MfaStatus | null = loaded.data;
  const [error, setError] = useState<string | null>(null);
  const [setup, setSetup] = useState<MfaSetup | null>(null);
  const [setupCode, setSetupCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [codes, setCodes] = useState<string[] | null>(null);
  const [form, setForm] = useState<'off' | 'regen' | null>(null);
  const [password, setPassword] = useState('');
  const [formCode, setFormCode] = useState('');
  const alive = useRef(true);

  useEffect(() => {
    onCodesShown?.(codes !== null);
  }, [codes, onCodesShown]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const run = async (action: () => Promise<void>, fallback: string) => {
    setError(null);
    setBusy(true);
    try {
      await action();
    } catch (err) {
      if (alive.current) setError(errorText(err, fallback));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const startSetup = () =>
    run(async () => {
      const started = await beginMfaSetup();
      if (alive.current) setSetup(started);
    }, 'Could not begin two-factor setup.');

  const confirm = () =>
    run(async () => {
      const recovery = await enableMfa(setupCode.trim());
      if (!alive.current) return;
      setCodes(recovery);
      setSetup(null);
      setSetupCode('');
      loaded.reload();
    }, 'That code is not valid. Try again.');

  const submitForm = () =>
    run(async () => {
      if (form === 'off') {
        await disableMfa(password, formCode.trim());
        if (alive.current) setCodes(null);
      } else {
        const recovery = await regenerateRecoveryCodes(password, formCode.trim());
        if (alive.current) setCodes(recovery);
      }
      if (!alive.current) return;
      setForm(null);
      setPassword('');
      setFormCode('');
      loaded.reload();
    }, 'Could not complete that. Check your password and code.');

  const openForm = (kind: 'off' | 'regen') => {
    setError(null);
    setCodes(null);
    setForm(kind);
  };

  let view;
  if (status === null) {
    view =
      loaded.error !== null ? (
        <LoadFailed text={loaded.error} onRetry={loaded.reload} busy={loaded.loading} look="compact" />
      ) : (
        <div className="set-row dim">Loading…</div>
      );
  } else if (status.enabled) {
    view = (
      <>
        <div className="set-row static">
          <div className="rl">
            <div>Two-factor authentication is on</div>
            <div className="sub">{mfaStatusLine(status)}</div>
          </div>
        </div>
        <div className="set-row static mfa-actions">
          {form !== null ? (
            <div className="mfa-form">
              <input
                className="txt-in"
                type="password"
                placeholder="Your password"
                aria-label="Your password"
                value={password}
                onChange={(event) => setPassword(event.target.value)}
              />
              <input
                className="txt-in"
                inputMode="numeric"
                placeholder="6-digit code"
                aria-label="6-digit code"
                value={formCode}
                onChange={(event) => setFormCode(event.target.value)}
              />
              <div className="mfa-btns">
                <button type="button" className="btn sm" disabled={busy} onClick={() => void submitForm()}>
                  {form === 'off' ? 'Turn off' : 'Regenerate'}
                </button>
                <button type="button" className="btn ghost sm" onClick={() => setForm(null)}>
                  Cancel
                </button>
              </div>
            </div>
          ) : (
            <div className="mfa-btns">
              <button type="button" className="btn ghost sm" onClick={() => openForm('regen')}>
                Regenerate recovery codes
              </button>
              {!status.required && (
                <button type="button" className="btn ghost sm" onClick={() => openForm('off')}>
                  Turn off
                </button>
              )}
            </div>
          )}
        </div>
      </>
    );
  } else if (setup !== null) {
    view = (
      <div className="set-row static mfa-setup">
        <p>Scan this with your authenticator app (or enter the key), then type the 6-digit code to confirm.</p>
        <div className="mfa-qr-row">
          <img className="mfa-qr" src={setup.qrCode} alt="Two-factor QR code" width={140} height={140} />
          <div>
            <div className="dim">Manual key</div>
            <code className="mfa-key">{setup.manualKey}</code>
          </div>
        </div>
        <div className="mfa-btns">
          <input
            className="txt-in mfa-code"
            inputMode="numeric"
            placeholder="6-digit code"
            aria-label="6-digit code"
            value={setupCode}
            onChange={(event) => setSetupCode(event.target.value)}
          />
          <button type="button" className="btn sm" disabled={busy || !setupCodeReady(setupCode)} onClick={() => void confirm()}>
            Confirm
          </button>
          <button
            type="button"
            className="btn ghost sm"
            onClick={() => {
              setSetup(null);
              setSetupCode('');
            }}
          >
            Cancel
          </button>
        </div>
      </div>
    );
  } else {
    view = (
      <div className="set-row static">
        <div className="rl">
          <div>Two-factor authentication</div>
          <div className="sub">Add a second step at sign-in with an authenticator app.</div>
        </div>
        <button type="button" className="btn sm" disabled={busy} onClick={() => void startSetup()}>
          Set up
        </button>
      </div>
    );
  }

  return (
    <>
      <div className="set-sec">Security</div>
      <div className="set-card">
        {error !== null && (
          <div className="set-err" style={ERROR_STYLE} role="alert">
            {error}
          </div>
        )}
        {view}
      </div>
      {codes !== null && <RecoveryCodesCard codes={codes} />}
    </>
  );
}
