// The frame of every dialog: focus moved in and kept inside, Escape and a press on the backdrop close
// it (unless it is not closable), focus given back on close. With dialogs opened from dialogs, only the
// top one handles keys.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { focusableElements } from './focus';

export interface ModalProps {
  label: string;
  onClose: () => void;
  closable?: boolean;
  /** Extra classes of the panel ("wide", "preview", ...). */
  className?: string;
  /** Dialogs with a look of their own replace the "overlay" and "modal" classes with styles. */
  backdropClassName?: string;
  panelClassName?: string;
  backdropStyle?: CSSProperties;
  panelStyle?: CSSProperties;
  children?: ReactNode;
}

// Open dialogs, oldest first. Only the last one handles keys.
const openDialogs: object[] = [];

export function Modal({
  label,
  onClose,
  closable = true,
  className,
  backdropClassName = 'overlay',
  panelClassName = 'modal',
  backdropStyle,
  panelStyle,
  children,
}: ModalProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  // Read while rendering, before any field of the dialog can take the focus.
  const [opener] = useState(() => (typeof document === 'undefined' ? null : document.activeElement));
  const onCloseRef = useRef(onClose);
  const closableRef = useRef(closable);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
    closableRef.current = closable;
  });

  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const identity = {};
    openDialogs.push(identity);
    if (!panel.contains(document.activeElement)) {
      const first = focusableElements(panel)[0];
      (first ?? panel).focus();
    }

    const onKeyDown = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== identity) return;
      if (event.key === 'Escape') {
        if (!closableRef.current) return;
        event.stopPropagation();
        event.stopImmediatePropagation();
        onCloseRef.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableElements(panel);
      const swallow = () => {
        event.preventDefault();
        event.stopPropagation();
      };
      if (items.length === 0) {
        swallow();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const active = document.activeElement;
      if (!active || !panel.contains(active)) {
        swallow();
        (event.shiftKey ? last : first).focus();
        return;
      }
      if (event.shiftKey && active === first) {
        swallow();
        last.focus();
      } else if (!event.shiftKey && active === last) {
        swallow();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('keydown', onKeyDown, true);
      const at = openDialogs.indexOf(identity);
      if (at >= 0) openDialogs.splice(at, 1);
    };
  }, []);

  // Focus goes back to the opener when the dialog goes away, if the opener is still on the page.
  useEffect(
    () => () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    },
    [opener],
  );

  const panelClasses = className ? `${panelClassName} ${className}` : panelClassName;
  return createPortal(
    <div
      className={backdropClassName || undefined}
      style={backdropStyle}
      role="presentation"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget && closableRef.current) onCloseRef.current();
      }}
    >
      <div
        ref={panelRef}
        className={panelClasses || undefined}
        style={panelStyle}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
