import { describe, expect, it } from 'vitest';
import { installFakeNative, settle } from '../../tests/fakeNative';
import { installUiScaleKeys, readUiScale, stepUiScale } from './zoom';

function press(key: string, mods: { ctrlKey?: boolean; metaKey?: boolean } = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...mods });
  window.dispatchEvent(event);
  return event;
}

describe('readUiScale', () => {
  it.each([
    [null, 1],
    ['0.9', 0.9],
    ['1.15', 1.15],
    ['1.75', 1.75],
    ['1.2', 1],
    ['2', 1],
    ['abc', 1],
    ['', 1],
  ])('stored %j reads as %d', (stored, expected) => {
    if (stored !== null) localStorage.setItem('ui-scale', stored);
    expect(readUiScale()).toBe(expected);
  });
});

describe('zoom keys', () => {
  it('applies the stored factor at once and steps with Control or Command', async () => {
    const native = installFakeNative();
    localStorage.setItem('ui-scale', '1.5');
    const stop = installUiScaleKeys();
    const zooms = () => native.callsOf('plugin:webview|set_webview_zoom').map((c) => c.args);
    expect(zooms()).toEqual([{ value: 1.5 }]);

    const up = press('+', { ctrlKey: true });
    expect(up.defaultPrevented).toBe(true);
    expect(localStorage.getItem('ui-scale')).toBe('1.75');
    press('=', { metaKey: true });
    expect(localStorage.getItem('ui-scale')).toBe('1.75');
    press('_', { ctrlKey: true });
    expect(localStorage.getItem('ui-scale')).toBe('1.5');
    press('-', { metaKey: true });
    expect(localStorage.getItem('ui-scale')).toBe('1.3');
    press('0', { metaKey: true });
    expect(localStorage.getItem('ui-scale')).toBe('1');
    expect(zooms().map((a) => a.value)).toEqual([1.5, 1.75, 1.75, 1.5, 1.3, 1]);

    const plain = press('+');
    expect(plain.defaultPrevented).toBe(false);
    const other = press('p', { ctrlKey: true });
    expect(other.defaultPrevented).toBe(false);
    expect(zooms()).toHaveLength(6);

    stop();
    press('+', { ctrlKey: true });
    expect(zooms()).toHaveLength(6);
    await settle();
  });

  it('steps from the default when the stored value is not a step, and stops at the low end', () => {
    installFakeNative();
    localStorage.setItem('ui-scale', '1.2');
    stepUiScale(1);
    expect(localStorage.getItem('ui-scale')).toBe('1.15');
    localStorage.setItem('ui-scale', '0.9');
    stepUiScale(-1);
    expect(localStorage.getItem('ui-scale')).toBe('0.9');
  });

  it('ignores a shell that refuses the zoom', async () => {
    installFakeNative({ 'plugin:webview|set_webview_zoom': Promise.reject(new Error('no')) });
    expect(() => stepUiScale(1)).not.toThrow();
    await settle();
    expect(localStorage.getItem('ui-scale')).toBe('1.15');
  });
});
