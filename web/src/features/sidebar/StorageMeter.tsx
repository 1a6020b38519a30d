// The sidebar's storage meter: ring, figures, Clean up, Upgrade storage, legend and trust line.
import type { StorageBreakdown, StorageUsage } from '../../api/records';
import { openUrl } from '../../native/commands';
import { kindColor, storageRingGradient } from '../../kit/fileKind';
import { formatBytes } from '../../kit/format';
import { CloudUploadIcon } from '../../kit/icons';
import { WEB_FILES_URL } from '../../kit/links';
import { PadlockIcon } from './glyphs';
import { freeSpace, shownCategories } from '../settings';

export interface StorageMeterProps {
  usage: StorageUsage;
  breakdown: StorageBreakdown | null;
  onCleanUp: () => void;
}

export function StorageMeter({ usage, breakdown, onCleanUp }: StorageMeterProps) {
  const categories = shownCategories(breakdown);
  const ring = storageRingGradient(categories, usage.limit, kindColor, 'var(--meter-rest)') ?? 'var(--meter-rest)';
  return (
    <div className="sto">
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
