// Choosing what syncs: everything, or only the folders and files ticked in the account's tree.
import { useEffect, useRef, useState } from 'react';
import { FolderTree } from './FolderTree';
import type { SyncSelection } from './settings';

export interface SelectionChooserProps {
  initial: SyncSelection;
  title: string;
  confirmLabel: string;
  /** Absent during setup. */
  onCancel?: () => void;
  /** While the answer is pending, the confirm button waits (no second start). */
  onConfirm: (selection: SyncSelection) => void | Promise<void>;
  /** Moves the keyboard focus to the chosen option when shown (opened from a button). */
  focusOnOpen?: boolean;
}

function toggled(set: ReadonlySet<string>, id: string): ReadonlySet<string> {
  const next = new Set(set);
  if (!next.delete(id)) next.add(id);
  return next;
}

export function SelectionChooser({ initial, title, confirmLabel, onCancel, onConfirm, focusOnOpen = false }: SelectionChooserProps) {
  const [mode, setMode] = useState(initial.mode);
  const [folderIds, setFolderIds] = useState<ReadonlySet<string>>(() => new Set(initial.mode === 'items' ? initial.folderIds : []));
  const [fileIds, setFileIds] = useState<ReadonlySet<string>>(() => new Set(initial.mode === 'items' ? initial.fileIds : []));
  const nothingTicked = mode === 'items' && folderIds.size === 0 && fileIds.size === 0;
  const options = useRef<HTMLDivElement>(null);
  const [pending, setPending] = useState(false);

  useEffect(() => {
    if (focusOnOpen) options.current?.querySelector<HTMLInputElement>('input:checked')?.focus();
  }, [focusOnOpen]);

  const confirm = async () => {
    if (nothingTicked || pending) return;
    setPending(true);
    try {
      await onConfirm(mode === 'all' ? { mode: 'all' } : { mode: 'items', folderIds: [...folderIds], fileIds: [...fileIds] });
    } finally {
      setPending(false);
    }
  };

  return (
    <div className="sync-chooser">
      <div className="bk-head">
        <div>
          <div className="bk-title">{title}</div>
          <div className="bk-sub">
            Choose what from your Korvane Drive lives on this computer. Selected items sync into a local folder.
          </div>
        </div>
      </div>
      <div className="scope-opts" role="radiogroup" aria-label="What syncs" ref={options}>
        <label className="scope-opt">
          <input type="radio" name="sync-scope" checked={mode === 'all'} onChange={() => setMode('all')} />
          <div>
            <b>Everything in my Korvane Drive</b>
            <span>Keep a full local copy.</span>
          </div>
        </label>
        <label className="scope-opt">
          <input type="radio" name="sync-scope" checked={mode === 'items'} onChange={() => setMode('items')} />
          <div>
            <b>Only what I choose</b>
            <span>Pick folders and files below.</span>
          </div>
        </label>
      </div>
      {mode === 'items' && (
        <div className="tree">
          <FolderTree
            folderId={null}
            depth={0}
            folderIds={folderIds}
            fileIds={fileIds}
            onToggleFolder={(id) => setFolderIds((set) => toggled(set, id))}
            onToggleFile={(id) => setFileIds((set) => toggled(set, id))}
          />
        </div>
      )}
      <div className="btn-row">
        {onCancel && (
          <button type="button" className="btn ghost" onClick={onCancel}>
            Cancel
          </button>
        )}
        <button type="button" className="btn" disabled={nothingTicked || pending} onClick={() => void confirm()}>
          {confirmLabel}
        </button>
      </div>
    </div>
  );
}
