// Deleting the account: the password confirms; success closes the dialogs and signs out.
import { useState } from 'react';
import { deleteAccount } from '../../api/account';
import { errorText } from '../../api/client';
import { Modal } from '../../kit/Modal';

export interface DeleteAccountDialogProps {
  onClose: () => void;
  onDeleted: () => void;
}

export function DeleteAccountDialog({ onClose, onDeleted }: DeleteAccountDialogProps) {
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async () => {
    setError(null);
    setBusy(true);
    try {
      await deleteAccount(password);
      onDeleted();
    } catch (err) {
      setError(errorText(err, 'Could not delete your account.'));
      setBusy(false);
    }
  };

  return (
    <Modal label="Delete account" onClose={onClose} closable={!busy} className="del-acct">
      <h2>Delete account</h2>
      <p className="del-tx">
        This deactivates your account and queues it for permanent erasure. You will be signed out on every device. Enter
        your password to confirm.
      </p>
      {error !== null && (
        <div className="del-err" role="alert">
          {error}
        </div>
      )}
      <input
        className="txt-in"
        type="password"
        placeholder="Your password"
        aria-label="Your password"
        autoFocus
        value={password}
        onChange={(event) => setPassword(event.target.value)}
      />
      <div className="acts">
        <button type="button" className="btn ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn danger" disabled={busy || password === ''} onClick={() => void submit()}>
          {busy ? 'Deleting…' : 'Delete my account'}
        </button>
      </div>
    </Modal>
  );
}
