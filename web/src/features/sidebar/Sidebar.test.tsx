// The sidebar and its settings dialog with a scripted native side: signed-out rows, the meter, the
// start-at-login switch, themes and sizes, the update control and dialogs that close only on purpose.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { installFakeNative, rejectWith, settle } from '../../../tests/fakeNative';
import type { StorageBreakdown, StorageUsage, UserRecord } from '../../api/records';
import { Sidebar, type SidebarProps } from './Sidebar';
import { freeSpace, usageLevel, usagePercent, versionLine } from '../settings';

const GIB = 1024 ** 3;

function sidebarProps(overrides: Partial<SidebarProps> = {}): SidebarProps {
  return {
    route: 'files',
    user: null,
    usage: null,
    breakdown: null,
    onRoute: vi.fn(),
    onUpload: vi.fn(),
    onSignIn: vi.fn(),
    onSignOut: vi.fn(),
    onChanged: vi.fn(),
    ...overrides,
  };
}

function renderSidebar(overrides: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    route: 'files',
    user: null,
    usage: null,
    breakdown: null,
    onRoute: vi.fn(),
    onUpload: vi.fn(),
    onSignIn: vi.fn(),
    onSignOut: vi.fn(),
    onChanged: vi.fn(),
    ...overrides,
  };
  render(<Sidebar {...props} />);
  return props;
}

describe('usage figures', () => {
  it.each([
    [{ used: 0, limit: 0 }, 0, 0, 'ok'],
    [{ used: 80, limit: 100 }, 80, 20, 'warn'],
    [{ used: 79.9, limit: 100 }, 79.9, 20.1, 'ok'],
    [{ used: 95, limit: 100 }, 95, 5, 'over'],
    [{ used: 150, limit: 100 }, 100, 0, 'over'],
  ] as [StorageUsage, number, number, string][])('%j: %f%%, free %f, %s', (usage, percent, free, level) => {
    expect(usagePercent(usage)).toBeCloseTo(percent);
    expect(freeSpace(usage)).toBeCloseTo(free);
    expect(usageLevel(usagePercent(usage))).toBe(level);
  });

  it('the version line shows the notice alone until the version is known', () => {
    expect(versionLine(null, 2026)).toBe('© 2026 Korvane');
    expect(versionLine('1.1.7', 2026)).toBe('v1.1.7 · © 2026 Korvane');
  });
});

describe('sidebar', () => {
  it('signed out: Upload disabled, rows work, no meter, the entry signs in; settings has three sections', async () => {
    installFakeNative({ 'plugin:app|version': '1.1.7', app_build: '', 'plugin:autostart|is_enabled': false });
    const props = renderSidebar();
    expect((screen.getByRole('button', { name: 'Upload' }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByRole('button', { name: 'Trash' }));
    expect(props.onRoute).toHaveBeenCalledWith('trash');
    expect(screen.queryByText('Encrypted and stored in Europe')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: /Sign in/ }));
    expect(props.onSignIn).toHaveBeenCalled();
    await screen.findByText(/^v1\.1\.7 · ©/);

    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    const sections = [...dialog.querySelectorAll('.set-sec')].map((el) => [el.textContent, el.classList.contains('first')]);
    expect(sections).toEqual([
      ['Appearance', true],
      ['General', false],
      ['About', false],
    ]);
  });

  it('signed in: the meter shows figures, legend and Clean up; an account without a name uses its e-mail', () => {
    installFakeNative();
    const user: UserRecord = { email: 'zoe@x.example' };
    const breakdown: StorageBreakdown = {
      used: 3 * GIB,
      byType: [
        { key: 'pdf', label: 'PDFs', count: 2, bytes: 2 * GIB },
        { key: 'image', label: 'Images', count: 0, bytes: 0 },
        { key: 'doc', label: 'Docs', count: 1, bytes: GIB },
      ],
    };
    renderSidebar({ user, usage: { used: 3 * GIB, limit: 15 * GIB }, breakdown });
    expect(screen.getByText('12 GB free')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Clean up' })).toBeTruthy();
    const legend = document.querySelector('.sto-legend')!;
    expect([...legend.children].map((item) => item.textContent)).toEqual(['PDFs 2.0 GB', 'Docs 1.0 GB']);
    const account = document.querySelector('.acct')!;
    expect(account.querySelector('.acct-av')!.textContent).toBe('Z');
    expect(within(account as HTMLElement).getAllByText('zoe@x.example')).toHaveLength(2);
  });

  // Figures that could not be loaded are said in their place, whether earlier ones were known or not;
  // the rest of the meter stays, and Try again reloads.
  it.each([
    ['never loaded', null],
    ['loaded before', { used: 3 * GIB, limit: 15 * GIB }],
  ])('signed in, the figures could not be loaded (%s): the meter says so with Try again', async (_, usage) => {
    installFakeNative();
    const text = 'Could not reach Korvane. Check your connection and try again.';
    const props = renderSidebar({ user: { email: 'zoe@x.example' }, usage, usageFailure: text });
    const meter = document.querySelector('.sto') as HTMLElement;
    expect(within(meter).getByRole('alert').textContent).toBe('Could not load usage.');
    expect(meter.querySelector('[title]')?.getAttribute('title')).toBe(text);
    expect(meter.querySelector('.sto-used')).toBeNull();
    expect(within(meter).queryByText(/free/)).toBeNull();
    expect(within(meter).getByRole('button', { name: /Upgrade storage/ })).toBeTruthy();
    expect(within(meter).getByText('Encrypted and stored in Europe')).toBeTruthy();
    await userEvent.click(within(meter).getByRole('button', { name: 'Try again' }));
    expect(props.onChanged).toHaveBeenCalledTimes(1);
  });

  it('start at login follows the system only once it accepted; a refusal changes nothing', async () => {
    const native = installFakeNative({ 'plugin:autostart|is_enabled': false, 'plugin:autostart|enable': null });
    renderSidebar();
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const toggle = screen.getByRole('switch', { name: /Start at login/ });
    await userEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
    native.answer('plugin:autostart|disable', rejectWith('no'));
    await userEvent.click(toggle);
    await settle();
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(native.callsOf('plugin:autostart|disable')).toHaveLength(1);
  });

  it('theme and size choices repaint and are kept', async () => {
    const native = installFakeNative();
    renderSidebar();
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await userEvent.click(screen.getByRole('button', { name: 'Dark' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(window.localStorage.getItem('kx:theme')).toBe('dark');
    await userEvent.click(screen.getByRole('button', { name: '130%' }));
    expect(window.localStorage.getItem('ui-scale')).toBe('1.3');
    expect(native.callsOf('plugin:webview|set_webview_zoom').at(-1)?.args).toEqual({ value: 1.3 });
    expect(screen.getByRole('button', { name: '130%' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('a failed update check is shown as a failure, and a check runs one at a time', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const native = installFakeNative({
      'plugin:updater|check': () => new Promise((resolve) => (answer = resolve)),
    });
    renderSidebar();
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    const checking = screen.getByRole('button', { name: 'Checking…' }) as HTMLButtonElement;
    expect(checking.disabled).toBe(true);
    await userEvent.click(checking);
    expect(native.callsOf('plugin:updater|check')).toHaveLength(1);
    await act(async () => answer(new Promise((_, reject) => reject(new Error('offline')))));
    await screen.findByRole('button', { name: 'Could not check for updates · Try again' });
    native.answer('plugin:updater|check', { version: '1.2.0', currentVersion: '1.1.7' });
    await userEvent.click(screen.getByRole('button', { name: 'Could not check for updates · Try again' }));
    await screen.findByRole('button', { name: 'Update to 1.2.0' });
  });

  it('an update that cannot be installed says why beside the offer', async () => {
    installFakeNative({
      'plugin:updater|check': { version: '1.2.0', currentVersion: '1.1.7' },
      'plugin:updater|download_and_install': rejectWith('no update public key is configured'),
    });
    renderSidebar();
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Update to 1.2.0' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The update could not be installed: no update public key is configured.');
    expect(screen.getByRole('button', { name: 'Update to 1.2.0' })).toBeTruthy();
  });

  it('settings speak of the Linux desktop: no text names another system', async () => {
    installFakeNative();
    renderSidebar({ user: { email: 'ada@example.com', name: 'Ada' } });
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Open Korvane Drive when you log in to your desktop.')).toBeTruthy();
    expect(within(dialog).getByText('System follows your desktop’s light or dark style.')).toBeTruthy();
    expect(dialog.textContent).not.toMatch(/Windows|Mac\b/);
  });

  it.each([
    ['Settings', []],
    ['Feedback', [/^Send feedback/]],
    ['Delete account', [/^Delete account/]],
    ['Free up space', [/^Free up space$/]],
  ] as const)('a sign-out the user did not start closes %s, and it does not reopen for the next account', async (_name, path) => {
    installFakeNative();
    const ada = { email: 'ada@example.com', name: 'Ada' };
    const usage = { used: GIB, limit: 10 * GIB };
    const view = render(<Sidebar {...sidebarProps({ user: ada, usage })} />);
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    for (const step of path) await userEvent.click(await screen.findByRole('button', { name: step }));
    const opened = screen.getAllByRole('dialog').length;
    expect(opened).toBe(path.length + 1);
    view.rerender(<Sidebar {...sidebarProps({ user: null, usage: null })} />);
    expect(screen.queryAllByRole('dialog')).toHaveLength(0);
    view.rerender(<Sidebar {...sidebarProps({ user: { email: 'bo@example.com', name: 'Bo' }, usage })} />);
    expect(screen.queryAllByRole('dialog')).toHaveLength(0);
  });
});
