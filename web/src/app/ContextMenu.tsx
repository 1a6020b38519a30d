// The one open context menu: placed by its measured size to fit the window, closed by a press
// elsewhere, a resize or Escape; arrow keys move between entries. While it is open a transparent
// cover lies over the rest of the window, as under a native menu: the pointer reaches nothing below
// it, so no name's tooltip opens over the menu, and a press on the cover only closes the menu.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { ContextMenuItem } from './actions';
import { placeMenu, type MenuPlace } from './menus';

export interface OpenMenu {
  x: number;
  y: number;
  items: ContextMenuItem[];
}

export function ContextMenu({ menu, onClose }: { menu: OpenMenu; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  // Measured before the first paint (of each menu opened here): it shows only where it fits.
  const [placed, setPlaced] = useState<{ menu: OpenMenu; place: MenuPlace } | null>(null);
  const place = placed?.menu === menu ? placed.place : null;
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (!box) return;
    setPlaced({ menu, place: placeMenu(menu.x, menu.y, box, { width: window.innerWidth, height: window.innerHeight }) });
  }, [menu]);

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

  const style =
    place === null
      ? { left: menu.x, top: menu.y, visibility: 'hidden' as const }
      : { left: place.left, top: place.top, maxHeight: place.maxHeight };
  return (
    <>
      <div className="ctxmenu-cover" aria-hidden="true" onContextMenu={(event) => event.preventDefault()} />
      <div ref={ref} className="ctxmenu" role="menu" style={style} onKeyDown={onKeyDown}>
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
    </>
  );
}
