import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useNativeEvent, type Subscribe } from './useNativeEvent';

describe('useNativeEvent', () => {
  it('subscribes once for the component’s life and always calls the latest handler', () => {
    let deliver: (payload: string) => void = () => undefined;
    const unsubscribe = vi.fn();
    const subscribe: Subscribe<string> = vi.fn((handler) => {
      deliver = handler;
      return unsubscribe;
    });
    const seen: string[] = [];
    function Listener({ tag }: { tag: string }) {
      useNativeEvent(subscribe, (payload) => seen.push(`${tag}:${payload}`));
      return null;
    }
    const { rerender, unmount } = render(<Listener tag="a" />);
    deliver('1');
    rerender(<Listener tag="b" />);
    rerender(<Listener tag="c" />);
    deliver('2');
    expect(seen).toEqual(['a:1', 'c:2']);
    expect(subscribe).toHaveBeenCalledTimes(1);
    unmount();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });
});
