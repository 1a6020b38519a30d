// Send feedback: one message to the team, answered by e-mail.
import { useState } from 'react';
import { sendFeedback } from '../../api/account';
import { errorText } from '../../api/client';
import type { UserRecord } from '../../api/records';
import { Modal } from '../../kit/Modal';
import { FEEDBACK_TOPIC } from './texts';

export interface FeedbackDialogProps {
  user: UserRecord;
  onClose: () => void;
}

export function FeedbackDialog({ user, onClose }: FeedbackDialogProps) {
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);

  const send = async () => {
    setError(null);
    setBusy(true);
    try {
      await sendFeedback({ name: user.name || user.email, email: user.email, topic: FEEDBACK_TOPIC, message: message.trim() });
      setSent(true);
    } catch (err) {
      setError(errorText(err, 'Could not send your message. Please try again.'));
    }
    setBusy(false);
  };

  return (
    <Modal label="Send feedback" onClose={onClose} className="feedback">
      <h2>Send feedback</h2>
      {sent ? (
        <>
          <p className="fb-done">Thanks, your message is on its way.</p>
          <p className="fb-tx">We reply to {user.email}.</p>
          <div className="acts">
            <button type="button" className="btn" onClick={onClose}>
              Done
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="fb-tx">
            Tell us what is working, what is not, or what you would like to see. We reply to {user.email}.
          </p>
          {error !== null && (
            <div className="del-err" role="alert">
              {error}
            </div>
          )}
          <textarea
            className="txt-in fb-msg"
            rows={6}
            placeholder="Your message"
            aria-label="Your message"
            autoFocus
            value={message}
            onChange={(event) => setMessage(event.target.value)}
          />
          <div className="acts">
            <button type="button" className="btn ghost" onClick={onClose}>
              Cancel
            </button>
            <button type="button" className="btn" disabled={busy || message.trim() === ''} onClick={() => void send()}>
              {busy ? 'Sending…' : 'Send'}
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
