import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeNative, settle } from '../../tests/fakeNative';
import { App } from './App';
import { errorText } from '../api/client';

describe('App shell', () => {
  it('draws the title bar whose buttons send the window commands', async () => {
    const native = installFakeNative();
    render(<App />);
    expect(screen.getByText('Korvane Drive')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Minimize'));
    fireEvent.click(screen.getByLabelText('Maximize'));
    fireEvent.click(screen.getByLabelText('Close'));
    fireEvent.mouseDown(document.querySelector('.tb-sp')!, { button: 0 });
    fireEvent.mouseDown(screen.getByLabelText('Close'), { button: 0 });
    await settle();
    expect(native.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:window'))).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
      'plugin:window|start_dragging',
    ]);
  });

  it('starts signed out without a stored token: the sign-in slot opens and nothing is loaded', async () => {
    const native = installFakeNative({ token_get: null });
    render(<App />);
    expect(await screen.findByRole('dialog', { name: 'Sign in' })).toBeTruthy();
    expect(screen.getAllByText('Sign in to see your Korvane Drive.').length).toBeGreaterThan(0);
    expect(native.callsOf('token_get')).toHaveLength(1);
  });

  it('a programming error caught by an action reaches the error boundary, and Try again restores the window', async () => {
    const native = installFakeNative();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<App />);
    let shown = '';
    act(() => {
      try {
        (undefined as unknown as { name: string }).name.toString();
      } catch (err) {
        shown = errorText(err, 'Could not rename.');
      }
    });
    expect(shown).toBe('Could not rename.');
    expect(screen.getByText('Something went wrong on this screen.')).toBeTruthy();
    // The fallback's title bar still moves the window.
    const before = native.calls.length;
    fireEvent.mouseDown(screen.getByText('Korvane Drive'), { button: 0 });
    fireEvent.mouseDown(document.querySelector('.tb-sp')!, { button: 0 });
    await settle();
    const windowCalls = native.calls.slice(before).filter((c) => c.cmd.startsWith('plugin:window'));
    expect(windowCalls.map((c) => c.cmd)).toEqual(['plugin:window|start_dragging', 'plugin:window|start_dragging']);
    fireEvent.click(screen.getByText('Try again'));
    expect(screen.getByLabelText('Minimize')).toBeTruthy();
    error.mockRestore();
    await settle();
  });
});
