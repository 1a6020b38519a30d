// The sign-in dialog: e-mail and password, then a second-factor code when the service asks for one,
// or sign-in through the browser.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { signInWithPassword, verifySecondFactor } from '../../api/account';
import { errorText } from '../../api/client';
import type { UserRecord } from '../../api/records';
import { tokenSaved } from '../../api/session';
import { openUrl } from '../../native/commands';
import { CloseGlyph, EyeIcon } from '../../kit/icons';
import { Modal } from '../../kit/Modal';
import { SignInAbortedError, signInWithBrowser } from './browserSignIn';
import { CodeInput } from './CodeInput';
import { CODE_LENGTH } from './codeEditing';
import { accountPageUrl, isValidEmail, isValidPassword, rememberEmail, rememberedEmail } from './fields';

export interface SignInDialogProps {
  onClose: () => void;
  onSignedIn: (user: UserRecord, note?: string) => void;
}

/** How long sign-in waits for the keychain to keep the token before the window opens without it. */
export const TOKEN_SAVE_WAIT_MS = 4_000;
export const TOKEN_NOT_SAVED_TEXT =
  'Signed in for this session only: the keyring did not save your sign-in, so you may have to sign in again next time.';

/** Hands the user over once the keychain kept the token, refused it, or took too long to answer. */
async function signedInWith(user: UserRecord, onSignedIn: SignInDialogProps['onSignedIn']): Promise<void> {
  const saved = await tokenSaved(TOKEN_SAVE_WAIT_MS);
  if (saved === false) onSignedIn(user, TOKEN_NOT_SAVED_TEXT);
  else onSignedIn(user);
}

export function SignInDialog({ onClose, onSignedIn }: SignInDialogProps) {
  const [initialEmail] = useState(rememberedEmail);
  const [email, setEmail] = useState(initialEmail ?? '');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [remember, setRemember] = useState(initialEmail !== null);
  const [emailTouched, setEmailTouched] = useState(false);
  const [passwordTouched, setPasswordTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mfaToken, setMfaToken] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [browserPending, setBrowserPending] = useState(false);
  const emailId = useId();
  const passwordId = useId();
  // One request at a time, also between two presses in the same frame.
  const running = useRef(false);
  const browserAttempt = useRef<AbortController | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      browserAttempt.current?.abort();
    };
  }, []);

  const begin = (): boolean => {
    if (running.current) return false;
    running.current = true;
    setError(null);
    setBusy(true);
    return true;
  };

  const fail = (err: unknown, fallback: string) => {
    running.current = false;
    if (!mounted.current) return;
    setError(errorText(err, fallback));
    setBusy(false);
  };

  const submit = async () => {
    setEmailTouched(true);
    setPasswordTouched(true);
    if (!isValidEmail(email) || !isValidPassword(password)) return;
    if (!begin()) return;
    try {
      const result = await signInWithPassword(email.trim(), password);
      if (result.mfaRequired) {
        running.current = false;
        setMfaToken(result.mfaToken);
        setCode('');
        setBusy(false);
        return;
      }
      rememberEmail(remember, email);
      await signedInWith(result.user, onSignedIn);
    } catch (err) {
      fail(err, 'Could not sign in.');
    }
  };

  const verify = async (entered: string = code) => {
    if (entered.length !== CODE_LENGTH || mfaToken === null) return;
    if (!begin()) return;
    try {
      const user = await verifySecondFactor(mfaToken, entered);
      rememberEmail(remember, email);
      await signedInWith(user, onSignedIn);
    } catch (err) {
      fail(err, 'Invalid code.');
    }
  };

  const browserSignIn = async () => {
    if (!begin()) return;
    const attempt = new AbortController();
    browserAttempt.current = attempt;
    setBrowserPending(true);
    try {
      const user = await signInWithBrowser({ signal: attempt.signal });
      await signedInWith(user, onSignedIn);
    } catch (err) {
      if (err instanceof SignInAbortedError) {
        running.current = false;
        return;
      }
      fail(err, 'Could not sign in.');
    } finally {
      if (browserAttempt.current === attempt) browserAttempt.current = null;
      if (mounted.current) setBrowserPending(false);
    }
  };

  // A browser attempt waits on the user's browser, not on us: closing the dialog ends it.
  const closable = !busy || browserPending;
  const close = () => {
    if (!closable) return;
    browserAttempt.current?.abort();
    onClose();
  };

  const back = () => {
    setMfaToken(null);
    setCode('');
    setError(null);
  };

  const openPage = (path: '/reset-password' | '/signup') => {
    openUrl(accountPageUrl(path, email)).catch(() => undefined);
  };

  const onEnter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void submit();
    }
  };

  const closeButton = (
    <button type="button" className="set-x signin-x" aria-label="Close" disabled={!closable} onClick={close}>
      <CloseGlyph />
    </button>
  );

  const errorLine = error !== null && (
    <div className="form-err" role="alert">
      {error}
    </div>
  );

  return (
    <Modal label="Sign in" onClose={close} closable={closable} className="signin">
      {closeButton}
      {mfaToken === null ? (
        <>
          <h2>Sign in to Korvane</h2>
          <p className="sub">Save your work and pay only for what you use.</p>
          {errorLine}
          <div className="field">
            <label htmlFor={emailId}>Email</label>
            <input
              id={emailId}
              className="txt-in"
              type="email"
              autoComplete="username"
              placeholder="you@example.com"
              autoFocus
              value={email}
              onChange={(event) => setEmail(event.target.value)}
              onBlur={() => setEmailTouched(true)}
              onKeyDown={onEnter}
            />
          </div>
          {emailTouched && !isValidEmail(email) && <div className="field-err">Enter a valid email address.</div>}
          <div className="field">
            <label htmlFor={passwordId}>Password</label>
            <div className="pw-wrap">
              <input
                id={passwordId}
                className="txt-in"
                type={showPassword ? 'text' : 'password'}
                autoComplete="current-password"
                placeholder="Your password"
                value={password}
                onChange={(event) => setPassword(event.target.value)}
                onBlur={() => setPasswordTouched(true)}
                onKeyDown={onEnter}
              />
              <button
                type="button"
                className="pw-eye"
                aria-label={showPassword ? 'Hide password' : 'Show password'}
                onClick={() => setShowPassword((shown) => !shown)}
              >
                <EyeIcon />
              </button>
            </div>
          </div>
          {passwordTouched && !isValidPassword(password) && (
            <div className="field-err">Password must be at least 4 characters.</div>
          )}
          <div className="signin-row">
            <label className="remember">
              <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
              Remember my email
            </label>
            <button type="button" className="linkbtn" onClick={() => openPage('/reset-password')}>
              Forgot password?
            </button>
          </div>
          <button type="button" className="btn signin-btn" disabled={busy} onClick={() => void submit()}>
            {busy ? 'Signing in…' : 'Sign in'}
          </button>
          <div className="signin-or">or</div>
          <button type="button" className="linkbtn signin-alt" disabled={busy} onClick={() => void browserSignIn()}>
            Sign in with Google or Microsoft
          </button>
          <div className="signin-foot">
            New here?{' '}
            <button type="button" className="linkbtn" onClick={() => openPage('/signup')}>
              Create an account
            </button>
          </div>
        </>
      ) : (
        <>
          <h2>Two-step verification</h2>
          <p className="sub">Enter the 6-digit code from your authenticator app.</p>
          {errorLine}
          <CodeInput value={code} onChange={setCode} onComplete={(entered) => void verify(entered)} disabled={busy} />
          <button
            type="button"
            className="btn signin-btn"
            disabled={busy || code.length < CODE_LENGTH}
            onClick={() => void verify()}
          >
            {busy ? 'Verifying…' : 'Verify'}
          </button>
          <div className="signin-foot">
            <button type="button" className="linkbtn" disabled={busy} onClick={back}>
              Back
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
