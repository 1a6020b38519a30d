// The account's memories settings: the daily reminder, the cut-off date and the hidden folders.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import { getMemoriesSettings, saveMemoriesSettings } from '../../api/library';
import type { MemoriesSettings } from '../../api/records';
import { useLoaded } from '../../hooks/useLoaded';
import { LoadFailed } from '../../kit/LoadFailed';
import { Modal } from '../../kit/Modal';
import { hideBeforeValue, serialQueue } from './rules';

export const MEMORIES_SETTINGS_DIALOG = 'memories-settings';

export function MemoriesSettingsDialog({ onClose }: { props: unknown; onClose: () => void }) {
  const loaded = useLoaded(getMemoriesSettings, 'settings', 'Could not load your Memories settings.');
  // The settings a save answered, newer than the ones loaded.
  const [saved, setSaved] = useState<MemoriesSettings | null>(null);
  const settings = saved ?? loaded.data;
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const saves = useRef(serialQueue());
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  function save(change: Partial<MemoriesSettings>) {
    setSaving(true);
    setError(null);
    saves.current
      .run(() => saveMemoriesSettings(change))
      .then(
        (next) => live.current && setSaved(next),
        (err: unknown) => live.current && setError(errorText(err, 'Could not save your Memories settings.')),
      )
      .finally(() => live.current && setSaving(saves.current.pending() > 0));
  }

  return (
    <Modal label="Memories settings" onClose={onClose} panelStyle={{ width: 'min(520px, 94vw)' }}>
      <h2>Memories settings</h2>
      {error && <div style={{ color: 'var(--red)', fontSize: 13 }}>{error}</div>}
      {settings === null ? (
        loaded.error !== null ? (
          <LoadFailed text={loaded.error} onRetry={loaded.reload} busy={loaded.loading} look="compact" />
        ) : (
          <div className="mini-hint">Loading…</div>
        )
      ) : (
        <>
          <button
            type="button"
            className="set-row"
            style={{ width: '100%', display: 'flex', alignItems: 'center', gap: 12, textAlign: 'left' }}
            disabled={saving}
            aria-pressed={settings.notify}
            onClick={() => save({ notify: !settings.notify })}
          >
            <span style={{ flex: 1 }}>
              <b>Daily reminder</b>
              <br />
              <span className="mini-hint">A once-a-day notification when there are memories to revisit.</span>
            </span>
            <span className={`toggle${settings.notify ? ' on' : ''}`}>
              <span className="knob" />
            </span>
          </button>
          <div className="set-row" style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <span style={{ flex: 1 }}>
              <b>Hide photos before</b>
              <br />
              <span className="mini-hint">Leave older photos out of Memories.</span>
            </span>
            <input
              type="date"
              className="txt-in"
              style={{ maxWidth: 160 }}
              aria-label="Hide photos before"
              value={settings.hideBefore ? settings.hideBefore.slice(0, 10) : ''}
              onChange={(e) => save({ hideBefore: e.target.value === '' ? null : hideBeforeValue(e.target.value) })}
            />
          </div>
          <div className="sec-label">Hidden folders</div>
          {(settings.excludedFolders ?? []).length === 0 ? (
            <div className="mini-hint">{'No folders are hidden. Use "Hide from Memories" on a folder to leave its photos out.'}</div>
          ) : (
            settings.excludedFolders.map((folder) => (
              <div key={folder.id} style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 0', borderBottom: '1px solid var(--border)' }}>
                <span style={{ flex: 1 }}>{folder.name}</span>
                <button
                  type="button"
                  className="btn ghost sm"
                  disabled={saving}
                  onClick={() => save({ excludedFolderIds: settings.excludedFolderIds.filter((id) => id !== folder.id) })}
                >
                  Show again
                </button>
              </div>
            ))
          )}
        </>
      )}
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}
