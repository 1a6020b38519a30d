// The one open context menu: placed to fit the window, closed by a click elsewhere, a resize or
// Escape; arrow keys move between entries.
import { useEffect, useRef, type KeyboardEvent } from 'react';
import type { ContextMenuItem } from './actions';
import { placeMenu } from './menus';

export interface OpenMenu {
  x: number;
  y: number;
  items: ContextMenuItem[];
}

export function ContextMenu({ menu, onClose }: { menu: OpenMenu; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const { left, top } = placeMenu(menu.x, menu.y, menu.items.length, window.innerWidth, window.innerHeight);

  // Keyboard users land back where the menu was opened from.
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const menu = ref.current;
    return () => {
      const active = document.activeElement;
      if (opener?.isConnected && (active === null || active === document.body || menu?.contains(active))) opener.focus();
    };
  }, []);

  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      onClose();
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('mousedown', onPointer);
    window.addEventListener('resize', onClose);
    window.addEventListener('keydown', onKey);
    ref.current?.querySelector<HTMLButtonElement>('button')?.focus();
    return () => {
      window.removeEventListener('mousedown', onPointer);
      window.removeEventListener('resize', onClose);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === 'ArrowDown' ? 1 : -1;
    buttons[(at + step + buttons.length) % buttons.length]?.focus();
  };

  return (
    <div ref={ref} className="ctxmenu" role="menu" style={{ left, top }} onKeyDown={onKeyDown}>
      {menu.items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className={item.danger ? 'ctxitem danger' : 'ctxitem'}
          onClick={() => {
            onClose();
            item.action();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
