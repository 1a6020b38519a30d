// What the window draws where no screen has filled a slot yet: a plain navigation and a sign-in
// dialog that says it cannot sign in yet. Screens replace both (screen.sidebar, screen.signInDialog).
import { LICENSES_LABEL, LicensesButton } from '../kit/Licenses';
import { Modal } from '../kit/Modal';
import { ROUTE_LABELS, ROUTES } from './routes';
import type { SidebarProps, SignInDialogProps } from './screen';

export function BasicSidebar({ route, user, onNavigate, onSignIn, onSignOut }: SidebarProps) {
  return (
    <nav className="side basic-side" aria-label="Places">
      <ul>
        {ROUTES.map((r) => (
          <li key={r}>
            <button
              type="button"
              className={r === route ? 'btn ghost sm here' : 'btn ghost sm'}
              aria-current={r === route ? 'page' : undefined}
              onClick={() => onNavigate(r)}
            >
              {ROUTE_LABELS[r]}
            </button>
          </li>
        ))}
      </ul>
      {user === null ? (
        <button type="button" className="btn sm" onClick={onSignIn}>
          Sign in
        </button>
      ) : (
        <button type="button" className="btn ghost sm" onClick={onSignOut}>
          Sign out
        </button>
      )}
      <div className="basic-side-foot">
        <LicensesButton className="linkbtn" label={LICENSES_LABEL} />
      </div>
    </nav>
  );
}

export function PlaceholderSignInDialog({ onClose }: SignInDialogProps) {
  return (
    <Modal label="Sign in" onClose={onClose}>
      <h2>Sign in</h2>
      <p>Sign in to see your Korvane Drive.</p>
      <button type="button" className="btn" onClick={onClose}>
        Close
      </button>
    </Modal>
  );
}
