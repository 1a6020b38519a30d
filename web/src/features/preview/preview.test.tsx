import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, newAccount, seedFile } from '../../../tests/service';
import { setTokenStore, storeToken } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import { PREVIEW_FAILED, PREVIEW_UNSUPPORTED, PreviewDialog } from './PreviewDialog';
import { previewKind } from './previewKind';

describe('preview kinds', () => {
  it('takes the first rule that holds, MIME case as sent, names in any case', () => {
    const cases: [string, string | null, string][] = [
      ['photo.PNG', null, 'image'],
      ['photo.heic', null, 'none'],
      ['photo.heic', 'image/heic', 'image'],
      ['scan', 'IMAGE/png', 'none'],
      ['report.pdf', null, 'pdf'],
      ['report', 'application/pdf', 'pdf'],
      ['report', 'application/PDF', 'none'],
      ['clip.MOV', null, 'video'],
      ['clip', 'video/mp4', 'video'],
      ['song.flac', null, 'audio'],
      ['song', 'audio/mpeg', 'audio'],
      ['picture.svg', 'application/octet-stream', 'image'],
      ['notes.txt', 'text/plain', 'none'],
    ];
    for (const [name, mimeType, kind] of cases) expect([name, mimeType, previewKind({ name, mimeType })]).toEqual([name, mimeType, kind]);
  });
});

describe.skipIf(!HAS_SERVICE)(`preview dialog${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  beforeEach(async () => {
    setTokenStore(createStartupStore());
    token = (await newAccount()).token;
    storeToken(token);
  });

  it('shows each kind from the download address, and a sentence for the rest', async () => {
    const cases: [string, string, (el: HTMLElement) => HTMLElement | null][] = [
      ['a.png', 'image/png', () => screen.queryByRole('img', { name: 'a.png' })],
      ['b.pdf', 'application/pdf', (el) => el.querySelector('iframe[title="b.pdf"]')],
      ['c.mp4', 'video/mp4', (el) => el.querySelector('video')],
      ['d.mp3', 'audio/mpeg', (el) => el.querySelector('audio')],
    ];
    for (const [name, mimeType, find] of cases) {
      const id = await seedFile(token, { name, mimeType, content: 'x' });
      const view = render(<PreviewDialog file={{ id, name, mimeType }} onClose={() => undefined} onDownload={() => undefined} />);
      expect(screen.getByText('Loading…')).toBeTruthy();
      await vi.waitFor(() => expect(find(document.body)).not.toBeNull());
      const media = find(document.body) as HTMLImageElement;
      expect(media.getAttribute('src')).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/obj\//);
      if (name.endsWith('.mp4') || name.endsWith('.mp3')) {
        expect(media.hasAttribute('controls')).toBe(true);
        expect(media.hasAttribute('autoplay')).toBe(true);
      }
      view.unmount();
    }
    const id = await seedFile(token, { name: 'data.bin' });
    const onDownload = vi.fn();
    render(<PreviewDialog file={{ id, name: 'data.bin', mimeType: null }} onClose={() => undefined} onDownload={onDownload} />);
    await screen.findByText(PREVIEW_UNSUPPORTED);
    screen.getByRole('button', { name: 'Download' }).click();
    expect(onDownload).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Preview of data.bin');
  });

  it('a failed address request shows one sentence and still offers Download', async () => {
    render(<PreviewDialog file={{ id: 'missing', name: 'a.png', mimeType: 'image/png' }} onClose={() => undefined} onDownload={() => undefined} />);
    await screen.findByText(PREVIEW_FAILED);
    expect(screen.getByRole('button', { name: 'Download' })).toBeTruthy();
  });
});
