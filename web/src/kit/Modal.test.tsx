import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Modal } from './Modal';
import { PromptDialog } from './PromptDialog';
import { focusableElements } from './focus';

function tab(shift = false): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(event);
  });
  return event;
}

function escape(target: Element = document.activeElement ?? document.body): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

function Opener({ closable = true, children }: { closable?: boolean; children?: React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      {open && (
        <Modal label="Test dialog" onClose={() => setOpen(false)} closable={closable}>
          {children ?? (
            <>
              <button>First</button>
              <button>Middle</button>
              <button>Last</button>
            </>
          )}
        </Modal>
      )}
    </>
  );
}

describe('Modal', () => {
  it('is a labelled modal dialog on a presentation backdrop', () => {
    render(<Modal label="Rename" onClose={() => undefined} className="wide" />);
    const dialog = screen.getByRole('dialog', { name: 'Rename' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.className).toBe('modal wide');
    expect(dialog.tabIndex).toBe(-1);
    expect(dialog.parentElement?.className).toBe('overlay');
    expect(dialog.parentElement?.getAttribute('role')).toBe('presentation');
  });

  it('moves the focus in, keeps Tab inside, and gives the focus back on close', () => {
    render(<Opener />);
    const opener = screen.getByText('Open');
    opener.focus();
    fireEvent.click(opener);
    const [first, , last] = ['First', 'Middle', 'Last'].map((n) => screen.getByText(n));
    expect(document.activeElement).toBe(first);

    expect(tab(true).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(last);
    expect(tab().defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(first);
    // Inside the cycle, Tab is left to the normal order.
    expect(tab().defaultPrevented).toBe(false);

    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('brings the focus back in when it is outside the dialog', () => {
    render(
      <>
        <button>Outside</button>
        <Modal label="d" onClose={() => undefined}>
          <button>A</button>
          <button>B</button>
        </Modal>
      </>,
    );
    screen.getByText('Outside').focus();
    expect(tab().defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(screen.getByText('A'));
    screen.getByText('Outside').focus();
    tab(true);
    expect(document.activeElement).toBe(screen.getByText('B'));
  });

  it('swallows Tab and keeps the focus on a panel without focusable elements', () => {
    render(<Modal label="empty" onClose={() => undefined}>text only</Modal>);
    const panel = screen.getByRole('dialog');
    expect(document.activeElement).toBe(panel);
    expect(tab().defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(panel);
  });

  it('never reaches disabled, hidden, tabindex -1 or style-hidden elements, but keeps the focused one', () => {
    render(
      <Modal label="d" onClose={() => undefined}>
        <button disabled>Disabled</button>
        <input type="hidden" />
        <span tabIndex={-1}>Minus</span>
        <div style={{ display: 'none' }}>
          <button>Inside hidden</button>
        </div>
        <input aria-label="Styled" style={{ display: 'none' }} />
        <a href="#x">Link</a>
        <span tabIndex={0}>Zero</span>
      </Modal>,
    );
    const panel = screen.getByRole('dialog');
    expect(focusableElements(panel).map((e) => e.textContent || e.getAttribute('aria-label'))).toEqual(['Link', 'Zero']);
    const styled = screen.getByLabelText('Styled');
    styled.focus();
    expect(focusableElements(panel)).toContain(styled);
  });

  it('Escape stops at an open dialog; without one, or when not closable, the page sees it', () => {
    const pageHandler = vi.fn();
    document.addEventListener('keydown', pageHandler);
    const onClose = vi.fn();
    const { rerender, unmount } = render(<Modal label="d" onClose={onClose} />);
    escape(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(pageHandler).not.toHaveBeenCalled();

    rerender(<Modal label="d" onClose={onClose} closable={false} />);
    escape(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(pageHandler).toHaveBeenCalledTimes(1);

    unmount();
    escape(document.body);
    expect(pageHandler).toHaveBeenCalledTimes(2);
    document.removeEventListener('keydown', pageHandler);
  });

  it('closes on a press on the backdrop only, and not when not closable', () => {
    const onClose = vi.fn();
    const { rerender } = render(
      <Modal label="d" onClose={onClose}>
        <button>Inside</button>
      </Modal>,
    );
    const panel = screen.getByRole('dialog');
    fireEvent.pointerDown(screen.getByText('Inside'));
    fireEvent.pointerDown(panel);
    // A press that started inside and ends on the backdrop is a click on the backdrop, not a press.
    fireEvent.click(panel.parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(panel.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);

    rerender(<Modal label="d" onClose={onClose} closable={false} />);
    fireEvent.pointerDown(screen.getByRole('dialog').parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('calls the onClose it holds at that moment', () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Modal label="d" onClose={first} />);
    rerender(<Modal label="d" onClose={second} />);
    escape(document.body);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('does not move the focus when the opener has left the page', () => {
    function Host() {
      const [showOpener, setShowOpener] = useState(true);
      const [open, setOpen] = useState(false);
      return (
        <>
          <button>Other</button>
          {showOpener && (
            <button
              onClick={() => {
                setOpen(true);
                setShowOpener(false);
              }}
            >
              Open
            </button>
          )}
          {open && (
            <Modal label="d" onClose={() => setOpen(false)}>
              <button>Inner</button>
            </Modal>
          )}
        </>
      );
    }
    render(<Host />);
    const opener = screen.getByText('Open');
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByText('Inner'));
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(document.body);
  });

  it('with a dialog opened from a dialog, only the top one handles keys', () => {
    function Nested() {
      const [outer, setOuter] = useState(true);
      const [inner, setInner] = useState(false);
      return (
        <>
          {outer && (
            <Modal label="Outer" onClose={() => setOuter(false)}>
              <button onClick={() => setInner(true)}>Open inner</button>
              <button>Outer last</button>
            </Modal>
          )}
          {inner && (
            <Modal label="Inner" onClose={() => setInner(false)}>
              <button>Inner one</button>
              <button>Inner two</button>
            </Modal>
          )}
        </>
      );
    }
    render(<Nested />);
    const openInner = screen.getByText('Open inner');
    openInner.focus();
    fireEvent.click(openInner);
    expect(document.activeElement).toBe(screen.getByText('Inner one'));
    tab(true);
    expect(document.activeElement).toBe(screen.getByText('Inner two'));
    escape();
    expect(screen.queryByRole('dialog', { name: 'Inner' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Outer' })).toBeTruthy();
    expect(document.activeElement).toBe(openInner);
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('PromptDialog', () => {
  function renderPrompt(initial: string) {
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    render(<PromptDialog request={{ title: 'Rename', confirmLabel: 'Save', initial, onConfirm }} onClose={onClose} />);
    const input = screen.getByPlaceholderText('Name') as HTMLInputElement;
    const save = screen.getByText('Save') as HTMLButtonElement;
    return { onConfirm, onClose, input, save };
  }

  it('takes the focus with the whole name selected', () => {
    const { input } = renderPrompt('report.pdf');
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'report.pdf'.length]);
    expect(input.maxLength).toBe(255);
    expect(screen.getByRole('dialog', { name: 'Rename' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Rename' })).toBeTruthy();
  });

  it('hands the trimmed name on Enter and on the button; spaces only keep it disabled', () => {
    const { onConfirm, input, save } = renderPrompt('');
    fireEvent.change(input, { target: { value: '   ' } });
    expect(save.disabled).toBe(true);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: '  Taxes 2026 ' } });
    expect(save.disabled).toBe(false);
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.click(save);
    expect(onConfirm.mock.calls).toEqual([['Taxes 2026'], ['Taxes 2026']]);
  });

  it('Cancel and Escape close without confirming', () => {
    const { onConfirm, onClose } = renderPrompt('a');
    fireEvent.click(screen.getByText('Cancel'));
    escape();
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onConfirm).not.toHaveBeenCalled();
  });
});
