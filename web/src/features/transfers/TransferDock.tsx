// The transfers dock: one row per transfer with its progress, a tick when done, "Failed" when not.
import { DownloadIcon, UploadIcon } from '../../kit/icons';
import type { XferEvent } from '../../native/records';
import { progressText, progressWidth } from './dock';

export interface TransferDockProps {
  transfers: readonly XferEvent[];
  running: number;
  minimized: boolean;
  onToggle: () => void;
  onClear: () => void;
  onClose: () => void;
}

const GLYPH = { width: 14, height: 14, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

function Row({ transfer }: { transfer: XferEvent }) {
  const width = progressWidth(transfer);
  return (
    <li className="xr">
      <span className="xi">{transfer.kind === 'upload' ? <UploadIcon /> : <DownloadIcon />}</span>
      <span className="xn">
        <span className="xnm" title={transfer.name}>
          {transfer.name}
        </span>
        {transfer.state === 'running' && (
          <span className="xbar" aria-hidden="true">
            {width === null ? <i className="indet" /> : <i style={{ width }} />}
          </span>
        )}
      </span>
      {transfer.state === 'running' && <span className="xpct">{progressText(transfer)}</span>}
      {transfer.state === 'done' && (
        <b className="ok" aria-label="Done">
          ✓
        </b>
      )}
      {transfer.state === 'failed' && <span className="fail">Failed</span>}
    </li>
  );
}

export function TransferDock({ transfers, running, minimized, onToggle, onClear, onClose }: TransferDockProps) {
  const finished = transfers.some((t) => t.state !== 'running');
  return (
    <section className={minimized ? 'dock min' : 'dock'} aria-label="Transfers">
      <div className="dock-h">
        <span className="dock-title">Transfers</span>
        <span className="dock-status">{running > 0 ? `${running} active` : 'Done'}</span>
        <div className="dock-ctrls">
          {finished && (
            <button type="button" className="dock-btn text" title="Remove finished transfers (keeps active ones)" onClick={onClear}>
              Clear finished
            </button>
          )}
          <button
            type="button"
            className="dock-btn"
            title={minimized ? 'Expand' : 'Minimize'}
            aria-label={minimized ? 'Expand' : 'Minimize'}
            onClick={onToggle}
          >
            {minimized ? (
              <svg {...GLYPH} strokeWidth={2.4} aria-hidden="true">
                <path d="M6 15l6-6 6 6" />
              </svg>
            ) : (
              <svg {...GLYPH} strokeWidth={2.4} aria-hidden="true">
                <path d="M5 12h14" />
              </svg>
            )}
          </button>
          <button type="button" className="dock-btn" title="Close" aria-label="Close transfers" onClick={onClose}>
            <svg {...GLYPH} strokeWidth={2.2} aria-hidden="true">
              <path d="M6 6l12 12M18 6L6 18" />
            </svg>
          </button>
        </div>
      </div>
      {!minimized && (
        <div className="dock-body">
          {transfers.length === 0 ? (
            <div className="dock-empty">No transfers.</div>
          ) : (
            <ul className="dock-list">
              {transfers.map((t) => (
                <Row key={t.id} transfer={t} />
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}

export function DockReopenButton({ running, onOpen }: { running: number; onOpen: () => void }) {
  return (
    <button type="button" className="dock-reopen" onClick={onOpen}>
      <UploadIcon /> Transfers · {running > 0 ? `${running} active` : 'done'}
    </button>
  );
}
