import { describe, expect, it, vi } from 'vitest';
import {
  allowanceLine,
  detailActions,
  invalidSignerRows,
  isBlocked,
  layoutRecipients,
  NO_PROGRESS,
  sendForSignature,
  sendLabel,
  signatureFields,
  stripExtension,
  type SendProgress,
  type SignatureSteps,
} from './rules';

describe('signature boxes', () => {
  it('sit 0.11 apart from 0.82 down for up to eight signers', () => {
    expect(signatureFields(8).map((f) => f.y.toFixed(2))).toEqual(['0.82', '0.71', '0.60', '0.49', '0.38', '0.27', '0.16', '0.05']);
    expect(signatureFields(1)[0]).toEqual({ recipientIndex: 0, type: 'SIGNATURE', page: 0, x: 0.55, y: 0.82, w: 0.36, h: 0.07, required: true });
  });

  it('never overlap, whatever the number of signers up to ten', () => {
    for (let n = 1; n <= 10; n += 1) {
      const ys = signatureFields(n).map((f) => f.y);
      expect(ys.every((y) => y >= 0.05 && y <= 0.82)).toBe(true);
      for (let i = 1; i < ys.length; i += 1) expect((ys[i - 1] ?? 0) - (ys[i] ?? 0)).toBeGreaterThanOrEqual(0.07);
    }
    expect(signatureFields(10).map((f) => f.recipientIndex)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });
});

describe('signers and titles', () => {
  it('drops the extension only when one follows the dot', () => {
    expect(['.pdf', 'report.final.pdf', 'contract', 'odd.'].map(stripExtension)).toEqual(['', 'report.final', 'contract', 'odd.']);
  });

  it('sends the valid rows trimmed, numbered in order, without an empty name; points out a bad address', () => {
    const rows = [
      { email: ' bo@example.com ', name: '  ' },
      { email: 'al@example', name: 'Al' },
      { email: '', name: '' },
      { email: 'cy@example.org', name: ' Cy ' },
    ];
    expect(JSON.stringify(layoutRecipients(rows))).toBe(
      '[{"email":"bo@example.com","order":1},{"email":"cy@example.org","name":"Cy","order":2}]',
    );
    expect(invalidSignerRows(rows)).toEqual([1]);
    expect([0, 1, 2].map((n) => sendLabel(n, false))).toEqual(['Send to  signers', 'Send to 1 signer', 'Send to 2 signers']);
  });
});

describe('the allowance', () => {
  const base = { isPro: false, freeRemaining: 0, freeAllowance: 3, balance: 2, envelopeCost: 3 };
  it.each([
    [{ ...base, isPro: true }, 'Unlimited signature sends on your Pro plan.', false],
    [{ ...base, freeRemaining: 1 }, '1 free send left this month.', false],
    [{ ...base, freeRemaining: 2 }, '2 free sends left this month.', false],
    [base, 'You’ve used your 3 free sends this month. Add credits on the web to send more.', true],
    [{ ...base, balance: 3 }, 'Free sends used up. This send uses 3 credits (balance 3).', false],
    [{ ...base, balance: 5, envelopeCost: 1 }, 'Free sends used up. This send uses 1 credit (balance 5).', false],
  ])('%#', (e, line, blocked) => {
    expect(allowanceLine(e)).toBe(line);
    expect(isBlocked(e)).toBe(blocked);
  });
  it('an allowance that did not load blocks nothing', () => expect(isBlocked(null)).toBe(false));
});

describe('sending for signature', () => {
  const body = { title: 'Lease', fileId: 'f1', ordered: false, requireOtp: false };
  const recipients = [{ email: 'a@b.co', order: 1 }];
  function steps(failures: { layout?: number; send?: number } = {}) {
    const left = { layout: failures.layout ?? 0, send: failures.send ?? 0 };
    const s: SignatureSteps = {
      create: vi.fn(async () => 'sig-1'),
      saveLayout: vi.fn(async () => {
        if (left.layout-- > 0) throw new Error('Could not save the recipients.');
      }),
      send: vi.fn(async () => {
        if (left.send-- > 0) throw new Error('Could not send the request.');
      }),
    };
    return s;
  }

  it('creates, lays out and sends, in that order', async () => {
    const s = steps();
    await expect(sendForSignature(s, body, recipients, NO_PROGRESS, () => undefined)).resolves.toBe('sig-1');
    expect([s.create, s.saveLayout, s.send].map((f) => vi.mocked(f).mock.calls.length)).toEqual([1, 1, 1]);
  });

  it.each([
    ['layout', { layout: 1 }, [1, 2, 1]],
    ['send', { send: 1 }, [1, 1, 2]],
  ])('a retry after a failed %s keeps the request and resumes', async (_, failures, calls) => {
    const s = steps(failures);
    let progress: SendProgress = NO_PROGRESS;
    const keep = (p: SendProgress) => (progress = p);
    await expect(sendForSignature(s, body, recipients, progress, keep)).rejects.toThrow();
    await expect(sendForSignature(s, body, recipients, progress, keep)).resolves.toBe('sig-1');
    expect([s.create, s.saveLayout, s.send].map((f) => vi.mocked(f).mock.calls.length)).toEqual(calls);
  });

  it('saves the layout again when the signers changed before the retry', async () => {
    const s = steps({ send: 1 });
    let progress: SendProgress = NO_PROGRESS;
    const keep = (p: SendProgress) => (progress = p);
    await expect(sendForSignature(s, body, recipients, progress, keep)).rejects.toThrow();
    const two = [...recipients, { email: 'c@d.co', order: 2 }];
    await sendForSignature(s, body, two, progress, keep);
    expect(vi.mocked(s.create).mock.calls.length).toBe(1);
    expect(vi.mocked(s.saveLayout).mock.calls.at(-1)?.[1]).toEqual(two);
  });
});

describe('detail actions by status', () => {
  it.each([
    ['COMPLETED', { download: true, remind: false, cancel: false }],
    ['SENT', { download: false, remind: true, cancel: true }],
    ['DRAFT', { download: false, remind: false, cancel: true }],
    ['DECLINED', { download: false, remind: false, cancel: false }],
    ['EXPIRED', { download: false, remind: false, cancel: false }],
  ])('%s', (status, actions) => expect(detailActions(status)).toEqual(actions));
});
