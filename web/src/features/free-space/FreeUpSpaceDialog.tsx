// Free up space: how the bytes divide, the largest files and duplicate sets, each movable to the Trash.
import { useState } from 'react';
import { errorText } from '../../api/client';
import { trashFile } from '../../api/drive';
import { reclaimDuplicates, type BiggestFile } from '../../api/library';
import type { DuplicateReport, StorageUsage } from '../../api/records';
import { openUrl } from '../../native/commands';
import { confirmDialog } from '../../native/plugins';
import { formatBytes } from '../../kit/format';
import { LoadFailed } from '../../kit/LoadFailed';
import { WEB_FILES_URL } from '../../kit/links';
import { Modal } from '../../kit/Modal';
import {
  barSegments,
  breakdownColor,
  fileCount,
  foundLine,
  reclaimIds,
  reclaimQuestion,
  reclaimableLine,
  trashQuestion,
  usageHeader,
} from './rules';
import { useCleanUpLists } from './useCleanUpLists';
import { placeOf, useFolderPaths } from './useFolderPaths';

type Tab = 'overview' | 'largest' | 'duplicates';

const TABS: readonly { tab: Tab; label: string }[] = [
  { tab: 'overview', label: 'Overview' },
  { tab: 'largest', label: 'Largest files' },
  { tab: 'duplicates', label: 'Duplicates' },
];

export interface FreeUpSpaceDialogProps {
  usage: StorageUsage | null;
  onClose: () => void;
  onChanged: () => void;
}

/** One of the largest files: its name and place (files of one name in different folders are told
 * apart by it), its size and its button. */
function LargeFileLine(props: { file: BiggestFile; place: string | null; busy: boolean; onTrash: () => void }) {
  const { file, place } = props;
  return (
    <div className="fu-line">
      <span className="fu-file">
        <span className="fu-name" title={file.name}>
          {file.name}
        </span>
        <span className="fu-place" title={place ?? undefined}>
          {place === null ? '\u00a0' : `in ${place}`}
        </span>
      </span>
      <b className="fu-size">{formatBytes(file.size)}</b>
      <button type="button" className="btn ghost sm" disabled={props.busy} onClick={props.onTrash}>
        Move to Trash
      </button>
    </div>
  );
}

/** A list on its way, or the reason it could not be loaded with Try again (which loads the lists again). */
function Waiting({ failure, busy, onRetry }: { failure: string | null; busy: boolean; onRetry: () => void }) {
  return failure === null ? <div className="fu-dim">Loading…</div> : <LoadFailed text={failure} onRetry={onRetry} busy={busy} look="compact" />;
}

export function FreeUpSpaceDialog({ usage, onClose, onChanged }: FreeUpSpaceDialogProps) {
  const [tab, setTab] = useState<Tab>('overview');
  const [busy, setBusy] = useState(false);
  const { lists, busy: listsBusy, load, dropLargest, setError } = useCleanUpLists();
  const folderPaths = useFolderPaths(tab === 'largest' ? (lists.largest ?? []).map((file) => file.folderId) : []);

  const moveToTrash = async (file: { id: string; name: string }) => {
    if (!(await confirmDialog(trashQuestion(file.name), 'Move to Trash'))) return;
    setBusy(true);
    try {
      await trashFile(file.id);
      dropLargest(file.id);
      onChanged();
      load();
    } catch (err) {
      setError(errorText(err, 'Could not delete.'));
    } finally {
      setBusy(false);
    }
  };

  const reclaim = async (group: DuplicateReport['groups'][number]) => {
    const ids = reclaimIds(group);
    if (ids.length === 0) return;
    if (!(await confirmDialog(reclaimQuestion(ids.length), 'Reclaim space'))) return;
    setBusy(true);
    try {
      await reclaimDuplicates(ids);
      setError(null);
      onChanged();
      load();
    } catch (err) {
      setError(errorText(err, 'Could not reclaim space.'));
    } finally {
      setBusy(false);
    }
  };

  let content;
  if (tab === 'overview') {
    const breakdown = lists.breakdown;
    content =
      breakdown === null ? (
        <Waiting failure={lists.breakdownError} busy={listsBusy} onRetry={load} />
      ) : (
        <>
          <div className="fu-bar">
            {barSegments(breakdown).map((segment) => (
              <span
                key={segment.key}
                title={segment.title}
                style={{ width: `${segment.widthPercent}%`, background: segment.color }}
              />
            ))}
          </div>
          {breakdown.byType.map((entry) => (
            <div className="fu-line" key={entry.key}>
              <i className="fu-sq" style={{ background: breakdownColor(entry.key) }} />
              <span className="fu-name">{entry.label}</span>
              <span className="fu-count">{fileCount(entry.count)}</span>
              <b className="fu-size">{formatBytes(entry.bytes)}</b>
            </div>
          ))}
        </>
      );
  } else if (tab === 'largest') {
    const largest = lists.largest;
    content =
      largest === null ? (
        <Waiting failure={lists.largestError} busy={listsBusy} onRetry={load} />
      ) : largest.length === 0 ? (
        <div className="fu-dim">No files yet.</div>
      ) : (
        largest.map((file) => (
          <LargeFileLine
            key={file.id}
            file={file}
            place={placeOf(file.folderId, folderPaths)}
            busy={busy}
            onTrash={() => void moveToTrash(file)}
          />
        ))
      );
  } else {
    const report = lists.duplicates;
    if (report === null) content = <Waiting failure={lists.duplicatesError} busy={listsBusy} onRetry={load} />;
    else if (!report.isPro) {
      content =
        report.sets > 0 ? (
          <div className="fu-pro">
            <p>{foundLine(report)}</p>
            <button type="button" className="btn sm" onClick={() => void openUrl(WEB_FILES_URL).catch(() => undefined)}>
              Reclaim with Pro ↗
            </button>
          </div>
        ) : (
          <div className="fu-dim">No duplicate files found.</div>
        );
    } else if (report.groups.length === 0) {
      content = <div className="fu-dim">No duplicate files found.</div>;
    } else {
      content = (
        <>
          <p className="fu-dim">{reclaimableLine(report)}</p>
          {report.groups.map((group, index) => (
            <div className="fu-group" key={group.files.map((f) => f.id).join(',') || index}>
              <div className="fu-line">
                <span className="fu-name">
                  {group.files.length} copies · {formatBytes(group.size)} each
                </span>
                <span className="fu-count">saves {formatBytes(group.wasted)}</span>
                <button type="button" className="btn ghost sm" disabled={busy} onClick={() => void reclaim(group)}>
                  Reclaim
                </button>
              </div>
              <div className="fu-count">{group.files.map((f) => f.name).join(', ')}</div>
            </div>
          ))}
        </>
      );
    }
  }

  return (
    <Modal label="Free up space" onClose={onClose} className="freeup">
      <h2>Free up space</h2>
      {usage && <p className="fu-dim">{usageHeader(usage)}</p>}
      {lists.error !== null && (
        <div className="fu-err" role="alert">
          {lists.error}
        </div>
      )}
      <div className="fu-tabs" role="tablist">
        {TABS.map(({ tab: key, label }) => (
          <button
            type="button"
            key={key}
            role="tab"
            aria-selected={tab === key}
            className={tab === key ? 'btn sm' : 'btn ghost sm'}
            onClick={() => setTab(key)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="fu-body">{content}</div>
      <div className="acts">
        <button type="button" className="btn" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}
