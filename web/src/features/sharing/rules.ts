// The rules of the share and members dialogs: expiry days, the settings sent, the public address and
// the invite list.
import type { ShareLink, ShareSettings } from '../../api/records';
import { COPIED_MS } from '../../kit/ClipboardButton';
import { WEB_BASE } from '../../settings';

export const COPIED_FEEDBACK_MS = COPIED_MS;
const DAY_MS = 86_400_000;

/** Today's date in UTC as "YYYY-MM-DD" (the earliest expiry a user may pick). */
export function todayUtc(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** A chosen expiry date ("YYYY-MM-DD") lies before today's date in UTC. */
export function isPastExpiry(date: string, now: Date = new Date()): boolean {
  return date !== '' && date < todayUtc(now);
}

/** Whole days from now to 23:59:59 local time of the date, rounded up, at least 1. */
export function expiryDays(date: string, now: Date = new Date()): number {
  const [y, m, d] = date.split('-').map(Number);
  const end = new Date(y ?? 0, (m ?? 1) - 1, d ?? 1, 23, 59, 59);
  return Math.max(1, Math.ceil((end.getTime() - now.getTime()) / DAY_MS));
}

export interface ShareForm {
  expiry: string;
  password: string;
  removePassword: boolean;
}

/** The body of a share save: expiresInDays (0 = no expiry), then removePassword or password. */
export function shareSettings(form: ShareForm, now: Date = new Date()): ShareSettings {
  const settings: ShareSettings = { expiresInDays: form.expiry ? expiryDays(form.expiry, now) : 0 };
  if (form.removePassword) settings.removePassword = true;
  else if (form.password !== '') settings.password = form.password;
  return settings;
}

/** The date part of a link's expiry, for the date field; empty when none. */
export function expiryField(link: Pick<ShareLink, 'expiresAt'> | null): string {
  return link?.expiresAt ? link.expiresAt.slice(0, 10) : '';
}

/** The public address of a link: the web site, "/s/" and its token; empty while no link is held. */
export function shareLinkUrl(link: Pick<ShareLink, 'token'> | null, webBase: string = WEB_BASE): string {
  return link?.token ? `${webBase}/s/${link.token}` : '';
}

/** Addresses typed into the invite field: split at runs of commas and white space, empties dropped. */
export function inviteAddresses(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

export function invitedNotice(addresses: readonly string[]): string {
  return addresses.length === 1 ? `Invited ${addresses[0]}.` : `Invited ${addresses.length} people.`;
}
