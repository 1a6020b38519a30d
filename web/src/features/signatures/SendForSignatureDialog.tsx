// Sending one PDF for signature: title, signers, message and options, with the account's allowance.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import {
  createSignatureRequest,
  getSignatureEntitlement,
  type NewSignatureRequest,
  saveSignatureLayout,
  sendSignatureRequest,
  type SignatureEntitlement,
} from '../../api/collect';
import { useMainWindow } from '../../app/context';
import { Modal } from '../../kit/Modal';
import { raiseSignaturesRefresh } from './refresh';
import {
  allowanceLine,
  invalidSignerRows,
  isBlocked,
  layoutRecipients,
  MAX_SIGNERS,
  NO_PROGRESS,
  sendForSignature,
  sendLabel,
  stripExtension,
  type SendProgress,
  type SignerRow,
} from './rules';

export interface SendForSignatureProps {
  fileId: string;
  fileName: string;
}

export const SEND_FOR_SIGNATURE_DIALOG = 'send-for-signature';

const STEPS = { create: createSignatureRequest, saveLayout: saveSignatureLayout, send: sendSignatureRequest };

export function SendForSignatureDialog({ props, onClose }: { props: unknown; onClose: () => void }) {
  const { fileId, fileName } = props as SendForSignatureProps;
  const mw = useMainWindow();
  const [title, setTitle] = useState(() => stripExtension(fileName));
  const [message, setMessage] = useState('');
  const [rows, setRows] = useState<SignerRow[]>([{ email: '', name: '' }]);
  const [ordered, setOrdered] = useState(false);
  const [requireOtp, setRequireOtp] = useState(false);
  const [entitlement, setEntitlement] = useState<SignatureEntitlement | null>(null);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The request a failed attempt already made: a retry finishes it instead of starting another.
  const progress = useRef<SendProgress>(NO_PROGRESS);
  // What that request was made with. Its title, message and options can no longer change, so the
  // dialog shows them fixed: what it shows is what the signers get.
  const [made, setMade] = useState<NewSignatureRequest | null>(null);
  const shownTitle = made ? made.title : title;
  const shownMessage = made ? (made.message ?? '') : message;
  const shownOrdered = made ? made.ordered : ordered;
  const shownRequireOtp = made ? made.requireOtp : requireOtp;

  useEffect(() => {
    let live = true;
    getSignatureEntitlement().then(
      (e) => live && setEntitlement(e),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const recipients = layoutRecipients(rows);
  const invalid = invalidSignerRows(rows);
  const blocked = isBlocked(entitlement);
  const canSend = !sending && shownTitle.trim() !== '' && recipients.length > 0 && invalid.length === 0 && !blocked;

  const setRow = (index: number, change: Partial<SignerRow>) =>
    setRows((current) => current.map((row, i) => (i === index ? { ...row, ...change } : row)));

  async function send() {
    if (!canSend) return;
    setSending(true);
    setError(null);
    const trimmedMessage = message.trim();
    const body = made ?? { title: title.trim(), fileId, ...(trimmedMessage ? { message: trimmedMessage } : {}), ordered, requireOtp };
    try {
      await sendForSignature(STEPS, body, recipients, progress.current, (p) => {
        if (progress.current.id === null && p.id !== null) setMade(body);
        progress.current = p;
      });
      mw.showNotice('Sent for signature.');
      onClose();
      mw.navigate('signatures');
      raiseSignaturesRefresh();
    } catch (err) {
      setError(errorText(err, 'Could not send the request.'));
    } finally {
      setSending(false);
    }
  }

  return (
    <Modal label="Send for signature" onClose={onClose} className="wide">
      <h2>Send for signature</h2>
      <p className="sub" title={fileName}>
        {fileName}
      </p>
      {error && <div className="form-err">{error}</div>}
      <div className="field">
        <label htmlFor="sig-title">Title</label>
        <input
          id="sig-title"
          value={shownTitle}
          disabled={made !== null}
          placeholder="What is this document?"
          onChange={(e) => setTitle(e.target.value)}
        />
      </div>
      <div className="sec-label">Signers</div>
      {rows.map((row, index) => (
        <div key={index} className="signer-row">
          <div style={{ display: 'flex', gap: 8, marginBottom: 6 }}>
            <input
              className="txt-in"
              style={{ flex: 2 }}
              type="email"
              aria-label={`Signer ${index + 1} email`}
              placeholder="Email address"
              value={row.email}
              aria-invalid={invalid.includes(index)}
              onChange={(e) => setRow(index, { email: e.target.value })}
            />
            <input
              className="txt-in"
              style={{ flex: 1 }}
              aria-label={`Signer ${index + 1} name`}
              placeholder="Name (optional)"
              value={row.name}
              onChange={(e) => setRow(index, { name: e.target.value })}
            />
            {rows.length > 1 && (
              <button
                type="button"
                className="iact"
                title="Remove"
                aria-label="Remove"
                onClick={() => setRows((current) => current.filter((_, i) => i !== index))}
              >
                ✕
              </button>
            )}
          </div>
          {invalid.includes(index) && <div className="field-err">Enter a full email address, like name@example.com.</div>}
        </div>
      ))}
      {rows.length < MAX_SIGNERS && (
        <button type="button" className="linkbtn" onClick={() => setRows((current) => [...current, { email: '', name: '' }])}>
          + Add another signer
        </button>
      )}
      <div className="field">
        <label htmlFor="sig-message">Message (optional)</label>
        <input
          id="sig-message"
          value={shownMessage}
          disabled={made !== null}
          placeholder="A note included in the email to signers"
          onChange={(e) => setMessage(e.target.value)}
        />
      </div>
      <label className="remember">
        <input type="checkbox" checked={shownOrdered} disabled={made !== null} onChange={(e) => setOrdered(e.target.checked)} />
        <span>
          <b>Sign in order</b> Each signer is emailed after the previous one signs.
        </span>
      </label>
      <label className="remember">
        <input type="checkbox" checked={shownRequireOtp} disabled={made !== null} onChange={(e) => setRequireOtp(e.target.checked)} />
        <span>
          <b>Require email verification</b> Signers enter a code emailed to them before signing.
        </span>
      </label>
      {made !== null && (
        <div className="hint">The request is already made with this title, message and options; sending again finishes it.</div>
      )}
      <div className="hint">A signature box is placed on page 1 per signer. For exact placement across pages, use a template or the web.</div>
      {entitlement && (
        <div className="hint" style={{ color: blocked ? 'var(--red)' : 'var(--muted)' }}>
          {allowanceLine(entitlement)}
        </div>
      )}
      <div className="modal-actions">
        <button type="button" className="btn ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn" disabled={!canSend} onClick={() => void send()}>
          {sendLabel(recipients.length, sending)}
        </button>
      </div>
    </Modal>
  );
}
