// The sidebar's storage meter: ring, figures, Clean up, Upgrade storage, legend and trust line. Figures
// that could not be loaded are said so in their place, with Try again.
import type { StorageBreakdown, StorageUsage } from '../../api/records';
import { openUrl } from '../../native/commands';
import { kindColor, storageRingGradient } from '../../kit/fileKind';
import { formatBytes } from '../../kit/format';
import { CloudUploadIcon } from '../../kit/icons';
import { LoadFailed } from '../../kit/LoadFailed';
import { WEB_FILES_URL } from '../../kit/links';
import { PadlockIcon } from './glyphs';
import { freeSpace, shownCategories } from '../settings';

export interface StorageMeterProps {
  usage: StorageUsage | null;
  breakdown: StorageBreakdown | null;
  /** The figures could not be loaded: the sentence said in their place, else null. */
  failure: string | null;
  /** The figures load now: Try again waits. */
  busy?: boolean;
  onRetry: () => void;
  onCleanUp: () => void;
}

function Figures({ usage, categories, onCleanUp }: { usage: StorageUsage; categories: StorageBreakdown['byType']; onCleanUp: () => void }) {
  const ring = storageRingGradient(categories, usage.limit, kindColor, 'var(--meter-rest)') ?? 'var(--meter-rest)';
  return (
    <div className="sto-row">
      <div className="sto-ring" aria-hidden="true" style={{ background: ring }} />
      <div className="sto-figs">
        <div className="sto-used">
          {formatBytes(usage.used)} <span>/ {formatBytes(usage.limit)}</span>
        </div>
        {/* One line with Clean up: the column must leave the navigation its room. */}
        <div className="sto-free">
          <span>{formatBytes(freeSpace(usage))} free</span>
          {usage.used > 0 && (
            <>
              <span className="sto-sep" aria-hidden="true">
                {' · '}
              </span>
              <button type="button" className="sto-clean" onClick={onCleanUp}>
                Clean up
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

/** The meter's own short line where its figures would be; the reason (the service unreachable, say) shows on hover. */
export const USAGE_FAILED_TEXT = 'Could not load usage.';

/** Figures that could not be loaded: an empty ring and the short line, as tall as the figures. */
function NoFigures({ reason, busy, onRetry }: { reason: string; busy: boolean; onRetry: () => void }) {
  return (
    <div className="sto-row">
      <div className="sto-ring" aria-hidden="true" style={{ background: 'var(--meter-rest)' }} />
      <div className="sto-figs sto-failed">
        <LoadFailed text={USAGE_FAILED_TEXT} detail={reason} onRetry={onRetry} busy={busy} look="inline" />
      </div>
    </div>
  );
}

/** Nothing until the figures are known or could not be loaded. */
export function StorageMeter({ usage, breakdown, failure, busy = false, onRetry, onCleanUp }: StorageMeterProps) {
  if (failure === null && usage === null) return null;
  const categories = failure === null ? shownCategories(breakdown) : [];
  return (
    <div className="sto">
      {failure !== null || usage === null ? (
        <NoFigures reason={failure ?? USAGE_FAILED_TEXT} busy={busy} onRetry={onRetry} />
      ) : (
        <Figures usage={usage} categories={categories} onCleanUp={onCleanUp} />
      )}
      <button type="button" className="sto-upgrade" onClick={() => void openUrl(WEB_FILES_URL).catch(() => undefined)}>
        <CloudUploadIcon />
        Upgrade storage
      </button>
      {categories.length > 0 && (
        <div className="sto-legend">
          {categories.map((entry) => (
            <span key={entry.key}>
              <i className="sto-dot" style={{ background: kindColor(entry.key) }} />
              {entry.label} <span className="sto-b">{formatBytes(entry.bytes)}</span>
            </span>
          ))}
        </div>
      )}
      <div className="sto-trust">
        <PadlockIcon />
        <span>Encrypted and stored in Europe</span>
      </div>
    </div>
  );
}
