// Sign-in: the window's sign-in dialog, and the native side browser sign-in needs.
import type { Screen } from '../../app/screen';
import { openUrl, startAuthLoopback } from '../../native/commands';
import { onAuthCallback } from '../../native/events';
import { setBrowserSignInBridge } from './browserSignIn';
import { SignInDialog } from './SignInDialog';

// Installed once, when the page's script loads.
setBrowserSignInBridge({ openUrl, startLoopback: startAuthLoopback, onCallback: onAuthCallback });

export { SignInDialog };

export const screen: Screen = {
  id: 'account',
  signInDialog: SignInDialog,
};
