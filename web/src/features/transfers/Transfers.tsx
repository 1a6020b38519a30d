// The window's transfers: one "xfer-progress" subscription for the window's whole life feeds the
// table; a finished upload reloads the view quietly so the new file shows.
import { useEffect, useReducer } from 'react';
import { useMainWindow } from '../../app/context';
import { useNativeEvent } from '../../hooks/useNativeEvent';
import { onTransferProgress } from '../../native/events';
import { DONE_ROW_LINGER_MS, dockReducer, INITIAL_DOCK, isXferEvent, normaliseXfer, runningCount } from './dock';
import { DockReopenButton, TransferDock } from './TransferDock';

export function Transfers() {
  const mw = useMainWindow();
  const [state, dispatch] = useReducer(dockReducer, INITIAL_DOCK);

  useNativeEvent(onTransferProgress, (event) => {
    if (!isXferEvent(event)) return;
    dispatch({ type: 'event', event: normaliseXfer(event) });
    if (event.state === 'done' && event.kind === 'upload') void mw.loadView({ silent: true });
  });

  // Every change of the table restarts the one pending removal of finished rows.
  const { transfers } = state;
  useEffect(() => {
    if (transfers.size === 0) return;
    const timer = setTimeout(() => dispatch({ type: 'linger-expired' }), DONE_ROW_LINGER_MS);
    return () => clearTimeout(timer);
  }, [transfers]);

  if (!state.visible) return null;
  const running = runningCount(state);
  if (state.closed) return <DockReopenButton running={running} onOpen={() => dispatch({ type: 'reopen' })} />;
  return (
    <TransferDock
      transfers={[...transfers.values()]}
      running={running}
      minimized={state.minimized}
      onToggle={() => dispatch({ type: 'toggle' })}
      onClear={() => dispatch({ type: 'clear-finished' })}
      onClose={() => dispatch({ type: 'close' })}
    />
  );
}
