// The sign-in form's rules: field validity, the remembered e-mail and the web-site pages it opens.
import { readKey, removeKey, writeKey } from '../../native/localStore';
import { WEB_BASE } from '../../settings';

export const MIN_PASSWORD_LENGTH = 4;

const EMAIL_SHAPE = /\S+@\S+\.\S+/;

export function isValidEmail(email: string): boolean {
  return EMAIL_SHAPE.test(email.trim());
}

/** Counted as typed: spaces are characters of a password. */
export function isValidPassword(password: string): boolean {
  return password.length >= MIN_PASSWORD_LENGTH;
}

/** The remembered e-mail, or null when it is absent, empty or unreadable. */
export function rememberedEmail(): string | null {
  const value = readKey('kx:si:email');
  return value ? value : null;
}

/** After a successful password or second-factor sign-in: keep the trimmed e-mail, or forget it. */
export function rememberEmail(remember: boolean, email: string): void {
  if (remember) writeKey('kx:si:email', email.trim());
  else removeKey('kx:si:email');
}

/** "/reset-password" or "/signup", with "?email=" and the trimmed e-mail when the field holds text. */
export function accountPageUrl(path: '/reset-password' | '/signup', email: string, base: string = WEB_BASE): string {
  const trimmed = email.trim();
  return trimmed === '' ? `${base}${path}` : `${base}${path}?email=${encodeURIComponent(trimmed)}`;
}
