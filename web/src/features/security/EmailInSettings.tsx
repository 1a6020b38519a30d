// The "Email in" section: the account's address for mailing attachments into the Drive.
import { useEffect, useRef, useState } from 'react';
import { getEmailInAlias, regenerateEmailInAlias } from '../../api/account';
import { errorText } from '../../api/client';
import type { EmailInAlias } from '../../api/records';
import { useLoaded } from '../../hooks/useLoaded';
import { LoadFailed } from '../../kit/LoadFailed';
import { confirmDialog } from '../../native/plugins';
import { ERROR_STYLE } from './TwoFactorSettings';
import { useCopied } from './useCopied';

export function EmailInSettings() {
  const loaded = useLoaded(getEmailInAlias, 'alias', 'Could not load your email-in address.');
  // The address a New address answered, newer than the one loaded.
  const [renewed, setRenewed] = useState<EmailInAlias | null>(null);
  const alias = renewed ?? loaded.data;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [copied, copy] = useCopied();
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const newAddress = async () => {
    setError(null);
    const yes = await confirmDialog('Generate a new email-in address? The current one will stop working.', 'New email-in address');
    if (!yes || !alive.current) return;
    setBusy(true);
    try {
      const address = await regenerateEmailInAlias();
      if (alive.current) setRenewed({ enabled: true, address });
    } catch (err) {
      if (alive.current) setError(errorText(err, 'Could not update your email-in address.'));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  if (alias !== null && !alias.enabled) return null;
  const address = alias?.address ?? '';
  return (
    <>
      <div className="set-sec">Email in</div>
      <div className="set-card">
        {error !== null && (
          <div className="set-err" style={ERROR_STYLE} role="alert">
            {error}
          </div>
        )}
        {alias === null ? (
          loaded.error !== null ? (
            <LoadFailed text={loaded.error} onRetry={loaded.reload} busy={loaded.loading} look="compact" />
          ) : (
            <div className="set-row dim">Loading…</div>
          )
        ) : (
          <div className="set-row static ei">
            <div className="rl">
              <div>Your email-in address</div>
              <div className="sub">Forward or send attachments here and they land in your Drive Inbox.</div>
            </div>
            <div className="ei-row">
              <code className="ei-addr">{address}</code>
              <button
                type="button"
                className="btn ghost sm"
                onClick={() => {
                  if (address !== '') copy(address);
                }}
              >
                {copied ? 'Copied' : 'Copy'}
              </button>
              <button type="button" className="btn ghost sm" disabled={busy} onClick={() => void newAddress()}>
                New address
              </button>
            </div>
          </div>
        )}
      </div>
    </>
  );
}
