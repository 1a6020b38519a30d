import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { XferEvent } from '../../native/records';
import { dockReducer, INITIAL_DOCK, isXferEvent, normaliseXfer, progressText, progressWidth, runningCount, type DockAction, type DockState } from './dock';
import { DockReopenButton, TransferDock } from './TransferDock';

function xfer(id: string, state: XferEvent['state'], done = 0, total = 0, kind: XferEvent['kind'] = 'upload'): XferEvent {
  return { id, name: id.slice(3), kind, done, total, state, error: null };
}

function run(...actions: DockAction[]): DockState {
  return actions.reduce(dockReducer, INITIAL_DOCK);
}

const ev = (e: XferEvent): DockAction => ({ type: 'event', event: e });
const ids = (s: DockState) => [...s.transfers.keys()];

describe('the transfer table', () => {
  it('keeps one row per id in first-arrival order, replaced in place', () => {
    const s = run(ev(xfer('up:a', 'running', 1, 10)), ev(xfer('up:b', 'running')), ev(xfer('up:a', 'running', 5, 10)));
    expect(ids(s)).toEqual(['up:a', 'up:b']);
    expect(s.transfers.get('up:a')?.done).toBe(5);
    expect(runningCount(s)).toBe(2);
  });

  it('finished rows leave when the linger ends; the dock hides once empty and comes back with the next run', () => {
    let s = run(ev(xfer('dn:1', 'running')), ev(xfer('dn:1', 'done', 1, 1)));
    s = dockReducer(s, { type: 'linger-expired' });
    expect(s.transfers.size).toBe(0);
    expect(s.visible).toBe(false);
    s = dockReducer(s, ev(xfer('dn:2', 'running')));
    expect(s.visible).toBe(true);
    expect(s.autoHide).toBe(false);
  });

  it('failed rows stay until Clear finished, which keeps the dock up even when the table empties', () => {
    let s = run(ev(xfer('up:a', 'running')), ev(xfer('up:a', 'failed')), { type: 'linger-expired' });
    expect(ids(s)).toEqual(['up:a']);
    s = dockReducer(s, { type: 'clear-finished' });
    expect(s.transfers.size).toBe(0);
    s = dockReducer(s, { type: 'linger-expired' });
    expect(s.visible).toBe(true);
  });

  it('Clear finished keeps running rows in their order', () => {
    const s = run(ev(xfer('up:a', 'running')), ev(xfer('up:b', 'done', 3, 3)), ev(xfer('up:c', 'running')), { type: 'clear-finished' });
    expect(ids(s)).toEqual(['up:a', 'up:c']);
  });

  it('a first report that is already final enters the table without showing the dock', () => {
    const s = run(ev(xfer('up:a', 'failed')));
    expect(ids(s)).toEqual(['up:a']);
    expect(s.visible).toBe(false);
  });

  it('closing swaps in the reopen button; the next running event brings the dock back', () => {
    let s = run(ev(xfer('up:a', 'running')), { type: 'close' });
    expect(s.closed).toBe(true);
    s = dockReducer(s, ev(xfer('up:a', 'running', 2, 4)));
    expect(s.closed).toBe(false);
  });

  it.each([
    [524_288, 1_048_576, '50%', '50%'],
    [1, 4, "25%", "25%"],
    [5, 1000, '1%', '0.5%'],
    [0, 0, '…', null],
  ])('progress %d of %d reads %s', (done, total, text, width) => {
    expect(progressText({ done, total })).toBe(text);
    expect(progressWidth({ done, total })).toBe(width);
  });
});

describe('events from the bridge', () => {
  it('need an id and a known state; other fields are made readable', () => {
    expect(isXferEvent({ id: 'up:a', state: 'running' })).toBe(true);
    expect(isXferEvent({ id: 'up:a', state: 'paused' })).toBe(false);
    expect(isXferEvent({ state: 'done' })).toBe(false);
    expect(isXferEvent(null)).toBe(false);
    const odd = { id: 'up:a', state: 'running', done: 'x', total: -5 } as unknown as XferEvent;
    expect(normaliseXfer(odd)).toMatchObject({ name: '', done: 0, total: 0 });
    expect(progressText(normaliseXfer(odd))).toBe('…');
  });
});

describe('TransferDock', () => {
  const handlers = { onToggle: vi.fn(), onClear: vi.fn(), onClose: vi.fn() };

  it('draws rows with progress, the indeterminate bar, a tick and Failed', () => {
    const rows = [xfer('up:half.bin', 'running', 524_288, 1_048_576), xfer('up:new.bin', 'running'), xfer('dn:ok.txt', 'done', 1, 1, 'download'), xfer('up:bad', 'failed')];
    const { container } = render(<TransferDock transfers={rows} running={2} minimized={false} {...handlers} />);
    expect(screen.getByText('2 active')).toBeTruthy();
    expect(screen.getByText('50%')).toBeTruthy();
    expect(screen.getByText('…')).toBeTruthy();
    expect(container.querySelector('.xbar i.indet')).not.toBeNull();
    expect(screen.getByText('✓')).toBeTruthy();
    expect(screen.getByText('Failed')).toBeTruthy();
    fireEvent.click(screen.getByText('Clear finished'));
    expect(handlers.onClear).toHaveBeenCalled();
  });

  it('has no Clear finished while every row runs; minimised it shows the status only', () => {
    const rows = [xfer('up:a', 'running')];
    const { rerender } = render(<TransferDock transfers={rows} running={1} minimized={false} {...handlers} />);
    expect(screen.queryByText('Clear finished')).toBeNull();
    rerender(<TransferDock transfers={rows} running={1} minimized {...handlers} />);
    expect(screen.queryByText('a')).toBeNull();
    expect(screen.getByText('1 active')).toBeTruthy();
    expect(screen.getByTitle('Expand')).toBeTruthy();
  });

  it('empty, it reads "No transfers." and "Done"; the reopen button counts active transfers', () => {
    render(<TransferDock transfers={[]} running={0} minimized={false} {...handlers} />);
    expect(screen.getByText('No transfers.')).toBeTruthy();
    expect(screen.getByText('Done')).toBeTruthy();
    render(<DockReopenButton running={1} onOpen={vi.fn()} />);
    expect(screen.getByRole('button', { name: /Transfers · 1 active/ })).toBeTruthy();
  });
});
