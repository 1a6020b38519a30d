import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { FileThumb } from './FileThumb';
import { LicensesButton } from './Licenses';
import { MalwareBadge } from './MalwareBadge';

describe('LicensesButton', () => {
  it('loads the notices once, on the first press, and shows them as text', async () => {
    let resolve: (text: string) => void = () => undefined;
    const load = vi.fn(() => new Promise<string>((r) => (resolve = r)));
    render(<LicensesButton className="linkbtn" label="Licenses" load={load} />);
    expect(load).not.toHaveBeenCalled();
    const button = screen.getByText('Licenses');
    fireEvent.click(button);
    fireEvent.click(button);
    expect(load).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => resolve('<b>MIT</b> licence text'));
    const dialog = screen.getByRole('dialog', { name: 'Third-party licenses' });
    expect(dialog.querySelector('pre')?.textContent).toBe('<b>MIT</b> licence text');
    expect(dialog.querySelector('b')).toBeNull();
    fireEvent.click(screen.getByLabelText('Close'));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(button);
    expect(load).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('opens nothing when loading fails, and tries again on the next press', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('missing asset')).mockResolvedValueOnce('text');
    render(<LicensesButton label="Licenses" load={load} />);
    await act(async () => fireEvent.click(screen.getByText('Licenses')));
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => fireEvent.click(screen.getByText('Licenses')));
    expect(load).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('the bundled notices list the page libraries with their licences', async () => {
    const text = (await import('virtual:kwd-licenses')).default;
    expect(text.split('\n')[0]).toBe('Korvane Drive - third-party licenses');
    expect(text).toMatch(/^react \d+\.\d+\.\d+ \(MIT\)$/m);
    expect(text).toMatch(/^react-dom \d+\.\d+\.\d+ \(MIT\)$/m);
    expect(text).toContain('Permission is hereby granted');
  });
});

describe('FileThumb', () => {
  it('shows an https picture lazily and turns plain for good once it fails', () => {
    render(<FileThumb file={{ thumbUrl: 'https://cdn.example/t.jpg' }} />);
    const img = document.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('https://cdn.example/t.jpg');
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(img.getAttribute('alt')).toBe('');
    expect(img.parentElement?.className).toBe('gt-ic file thumb');
    fireEvent.error(img);
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('.gt-ic.file svg')).not.toBeNull();
  });

  it.each([[null], ['javascript:alert(1)'], ['http://tracker.example/t.gif'], ['data:image/png;base64,AA']])(
    'draws the plain tile for %j',
    (thumbUrl) => {
      render(<FileThumb file={{ thumbUrl }} />);
      expect(document.querySelector('img')).toBeNull();
      expect(document.querySelector('.gt-ic')?.className).toBe('gt-ic file');
    },
  );
});

describe('MalwareBadge', () => {
  it('shows only for infected files', () => {
    const { container, rerender } = render(<MalwareBadge file={{ scanStatus: 'clean' }} />);
    expect(container.textContent).toBe('');
    rerender(<MalwareBadge file={{ scanStatus: 'infected' }} />);
    const badge = screen.getByText('Blocked');
    expect(badge.getAttribute('title')).toBe('Malware found: opening and downloading are blocked.');
  });
});
