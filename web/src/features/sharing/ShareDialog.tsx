// The public link of one file or folder: create it, give it an expiry and a password, copy it, stop
// sharing. The dialog reports through the main window's toast and tells it that something changed.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import type { ShareLink, ShareSettings } from '../../api/records';
import { shareFile, shareFolder, unshareFile, unshareFolder } from '../../api/sharing';
import { LoadFailed } from '../../kit/LoadFailed';
import { Modal } from '../../kit/Modal';
import { useLoaded } from '../../hooks/useLoaded';
import { useMounted } from '../../hooks/useLatestOnly';
import { copyText } from './clipboard';
import { COPIED_FEEDBACK_MS, expiryField, isPastExpiry, shareLinkUrl, shareSettings, todayUtc } from './rules';

export interface ShareTarget {
  id: string;
  name: string;
  isFolder: boolean;
  shared: boolean;
}

export interface ShareDialogProps {
  target: ShareTarget;
  onClose: () => void;
  onChanged: () => void;
  onNotice: (text: string) => void;
}

function sendShare(target: ShareTarget, settings?: ShareSettings): Promise<ShareLink> {
  return target.isFolder ? shareFolder(target.id, settings) : shareFile(target.id, settings);
}

/** Shows "Copied" for a while after a successful write. */
export function useCopiedFeedback(): [boolean, (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useMounted();
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async (text: string) => {
    // "Copied" only once the clipboard said yes.
    if (!(await copyText(text)) || !mounted()) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
  };
  return [copied, copy];
}

export function ShareDialog({ target, onClose, onChanged, onNotice }: ShareDialogProps) {
  const [shared, setShared] = useState(target.shared);
  // A shared item's current link loads first; nothing can be saved before it is known, or a save
  // would drop an expiry the user never saw. A link that could not be loaded is said in its place.
  const current = useLoaded(() => (target.shared ? sendShare(target) : Promise.resolve(null)), target.id, 'Could not load the link.');
  // The link a save answered, newer than the one loaded.
  const [saved, setSaved] = useState<ShareLink | null>(null);
  const link = saved ?? current.data;
  const loading = target.shared && current.data === null;
  // The expiry field shows the loaded link's until the user changes it.
  const [typedExpiry, setTypedExpiry] = useState<string | null>(null);
  const expiry = typedExpiry ?? (current.data !== null ? expiryField(current.data) : '');
  const [password, setPassword] = useState('');
  const [removePassword, setRemovePassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, copy] = useCopiedFeedback();
  const mounted = useMounted();
  const kind = target.isFolder ? 'folder' : 'file';

  const save = async () => {
    if (busy || loading) return;
    if (isPastExpiry(expiry)) {
      setError('Choose a future expiry date, or leave it empty for no expiry.');
      return;
    }
    const wasShared = shared;
    setBusy(true);
    setError(null);
    try {
      const reply = await sendShare(target, shareSettings({ expiry, password, removePassword }));
      // The change is made whether or not the dialog is still open: the window hears of it either way.
      onNotice(wasShared ? 'Share settings saved.' : 'Share link created.');
      onChanged();
      if (!mounted()) return;
      setSaved(reply);
      setPassword('');
      setRemovePassword(false);
      setShared(true);
    } catch (err) {
      if (mounted()) setError(errorText(err, 'Could not update sharing.'));
    } finally {
      if (mounted()) setBusy(false);
    }
  };

  const stopSharing = async () => {
    setBusy(true);
    try {
      await (target.isFolder ? unshareFolder(target.id) : unshareFile(target.id));
    } catch (err) {
      if (mounted()) {
        setError(errorText(err, 'Could not stop sharing.'));
        setBusy(false);
      }
      return;
    }
    onNotice('Sharing stopped.');
    onChanged();
    onClose();
  };

  const url = shareLinkUrl(link);
  const frozen = busy || loading;
  const protectedLink = Boolean(link?.hasPassword) && !removePassword;

  return (
    <Modal label={`Share ${target.name}`} onClose={onClose}>
      <h2>Share “{target.name}”</h2>
      <p className="sub">
        {shared ? `Anyone with the link can view this ${kind}.` : `Create a link so anyone can view this ${kind}.`}
      </p>
      {error && (
        <div className="form-err" role="alert">
          {error}
        </div>
      )}
      {current.error !== null && (
        <LoadFailed text={current.error} onRetry={current.reload} busy={current.loading} look="compact" />
      )}
      {shared && current.error === null && (
        <div className="field">
          <label htmlFor="share-link">Link</label>
          <div className="share-linkrow">
            <input
              id="share-link"
              readOnly
              value={loading ? 'Loading…' : url}
              onFocus={(event) => event.currentTarget.select()}
            />
            <button type="button" className="btn ghost sm" disabled={url === ''} onClick={() => void copy(url)}>
              {copied ? 'Copied' : 'Copy'}
            </button>
          </div>
        </div>
      )}
      <div className="field">
        <label htmlFor="share-expiry">Expires</label>
        <input
          id="share-expiry"
          type="date"
          value={expiry}
          min={todayUtc()}
          disabled={loading}
          onChange={(event) => {
            setTypedExpiry(event.target.value);
          }}
        />
        <div className="hint">Leave empty for no expiry.</div>
      </div>
      <div className="field">
        <label htmlFor="share-password">Password (optional)</label>
        {protectedLink ? (
          <div className="hint">
            Password protected.{' '}
            <button type="button" className="btn ghost sm" onClick={() => setRemovePassword(true)}>
              Remove
            </button>
          </div>
        ) : (
          <input
            id="share-password"
            type="password"
            value={password}
            disabled={loading}
            placeholder={removePassword ? 'Password will be removed on save' : 'Set a password'}
            onChange={(event) => {
              setPassword(event.target.value);
              setRemovePassword(false);
            }}
          />
        )}
      </div>
      <div className="modal-actions">
        {shared && (
          <button type="button" className="btn ghost danger-text" disabled={frozen} onClick={() => void stopSharing()}>
            Stop sharing
          </button>
        )}
        <div className="grow" />
        <button type="button" className="btn ghost" onClick={onClose}>
          Close
        </button>
        <button type="button" className="btn" disabled={frozen} onClick={() => void save()}>
          {shared ? 'Save changes' : 'Create link'}
        </button>
      </div>
    </Modal>
  );
}
