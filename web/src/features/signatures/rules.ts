// The rules of signature requests: signers, box placement, the allowance and the send sequence that
// resumes where a failed attempt stopped.
import type {
  LayoutRecipient,
  NewSignatureRequest,
  SignatureEntitlement,
  SignatureField,
  SignatureRequest,
} from '../../api/collect';

export const MAX_SIGNERS = 10;
export const SIGNER_EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface SignerRow {
  email: string;
  name: string;
}

const STATUS_LABELS: Record<string, string> = {
  DRAFT: 'Draft',
  SENT: 'Awaiting signatures',
  COMPLETED: 'Completed',
  DECLINED: 'Declined',
  CANCELLED: 'Cancelled',
  EXPIRED: 'Expired',
};

export function signatureStatusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

/** The name without its last extension, when something other than dots follows the dot. */
export function stripExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return name;
  return /[^.]/.test(name.slice(dot + 1)) ? name.slice(0, dot) : name;
}

export function isValidSignerEmail(email: string): boolean {
  return SIGNER_EMAIL_PATTERN.test(email.trim());
}

/** Rows with an address typed that is not one: they are pointed out instead of being left out silently. */
export function invalidSignerRows(rows: readonly SignerRow[]): number[] {
  return rows.flatMap((row, index) => (row.email.trim() !== '' && !isValidSignerEmail(row.email) ? [index] : []));
}

export function layoutRecipients(rows: readonly SignerRow[]): LayoutRecipient[] {
  return rows
    .filter((row) => isValidSignerEmail(row.email))
    .map((row, index) => {
      const recipient: LayoutRecipient = { email: row.email.trim(), order: index + 1 };
      const name = row.name.trim();
      if (name !== '') return { email: recipient.email, name, order: recipient.order };
      return recipient;
    });
}

const TOP_Y = 0.82;
const BOTTOM_Y = 0.05;
const STEP_Y = 0.11;

/**
 * One box per signer on the first page, one under another from the top. Up to eight fit 0.11 apart;
 * with more, the gap narrows so that every box still has a place of its own above the bottom margin.
 */
export function signatureFields(count: number): SignatureField[] {
  const step = count > 8 ? (TOP_Y - BOTTOM_Y) / (count - 1) : STEP_Y;
  return Array.from({ length: count }, (_, i) => ({
    recipientIndex: i,
    type: 'SIGNATURE' as const,
    page: 0 as const,
    x: 0.55,
    y: Math.max(BOTTOM_Y, TOP_Y - i * step),
    w: 0.36,
    h: 0.07,
    required: true as const,
  }));
}

export function isBlocked(e: SignatureEntitlement | null): boolean {
  return e !== null && !e.isPro && e.freeRemaining === 0 && e.balance < e.envelopeCost;
}

export function allowanceLine(e: SignatureEntitlement): string {
  if (e.isPro) return 'Unlimited signature sends on your Pro plan.';
  if (e.freeRemaining > 0) return `${e.freeRemaining} free send${e.freeRemaining === 1 ? '' : 's'} left this month.`;
  if (isBlocked(e)) return `You’ve used your ${e.freeAllowance} free sends this month. Add credits on the web to send more.`;
  return `Free sends used up. This send uses ${e.envelopeCost} credit${e.envelopeCost === 1 ? '' : 's'} (balance ${e.balance}).`;
}

export function sendLabel(validCount: number, sending: boolean): string {
  if (sending) return 'Sending…';
  if (validCount === 0) return 'Send to  signers';
  return `Send to ${validCount} signer${validCount === 1 ? '' : 's'}`;
}

export interface SignatureSteps {
  create(body: NewSignatureRequest): Promise<string>;
  saveLayout(id: string, recipients: LayoutRecipient[], fields: SignatureField[]): Promise<void>;
  send(id: string): Promise<void>;
}

/**
 * How far one dialog's sending got. A retry after a failure keeps the request already made (no second
 * draft, nobody e-mailed twice): it saves the layout again only when the signers changed since.
 */
export interface SendProgress {
  id: string | null;
  /** The layout body last saved on the service for `id`. */
  savedLayout: string | null;
}

export const NO_PROGRESS: SendProgress = { id: null, savedLayout: null };

export async function sendForSignature(
  steps: SignatureSteps,
  body: NewSignatureRequest,
  recipients: LayoutRecipient[],
  progress: SendProgress,
  onProgress: (progress: SendProgress) => void,
): Promise<string> {
  let { id, savedLayout } = progress;
  if (id === null) {
    id = await steps.create(body);
    savedLayout = null;
    onProgress({ id, savedLayout });
  }
  const fields = signatureFields(recipients.length);
  const layout = JSON.stringify({ recipients, fields });
  if (savedLayout !== layout) {
    await steps.saveLayout(id, recipients, fields);
    savedLayout = layout;
    onProgress({ id, savedLayout });
  }
  await steps.send(id);
  return id;
}

export interface DetailActions {
  download: boolean;
  remind: boolean;
  cancel: boolean;
}

export function detailActions(status: string): DetailActions {
  return { download: status === 'COMPLETED', remind: status === 'SENT', cancel: status === 'SENT' || status === 'DRAFT' };
}

export function localDate(text: string | null | undefined): string {
  if (!text) return '';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString();
}

/** The card's line after the status label. */
export function cardCounts(request: SignatureRequest): string {
  const counts = request.status === 'SENT' || request.status === 'COMPLETED' ? ` · ${request.signed ?? 0}/${request.signers ?? 0} signed` : '';
  return `${counts} · ${localDate(request.createdAt)}`;
}

export function statusColor(status: string): string {
  if (status === 'COMPLETED') return 'var(--brand)';
  if (status === 'DECLINED' || status === 'EXPIRED') return 'var(--red)';
  return 'var(--muted)';
}

export function detailSubLine(request: SignatureRequest): string {
  const label = signatureStatusLabel(request.status);
  if (request.completedAt) return `${label} · ${localDate(request.completedAt)}`;
  if (request.sentAt) return `${label} · sent ${localDate(request.sentAt)}`;
  return label;
}

export function recipientState(r: { status: string; signedAt?: string | null }): string {
  if (r.signedAt) return `Signed ${localDate(r.signedAt)}`;
  if (r.status === 'VIEWED') return 'Opened';
  if (r.status === 'DECLINED') return 'Declined';
  return 'Not opened';
}
