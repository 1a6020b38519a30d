// Memories: photos taken on this day in earlier years, grouped by how long ago.
import { useState } from 'react';
import { listMemories } from '../../api/library';
import type { MediaItem } from '../../api/records';
import { useMainWindow } from '../../app/context';
import { useLoaded } from '../../hooks/useLoaded';
import { EmptyBlock } from '../../kit/EmptyBlock';
import { LoadFailed } from '../../kit/LoadFailed';
import { ImageIcon } from '../../kit/icons';
import { MediaGrid } from './MediaGrid';
import { MediaPreviewDialog } from './MediaPreviewDialog';
import { groupLine, yearsAgoHeading } from './rules';

function MemoriesOfSession() {
  const { pageReloads } = useMainWindow();
  const memories = useLoaded(listMemories, 'memories', 'Could not load your memories.', pageReloads);
  const [preview, setPreview] = useState<MediaItem | null>(null);

  if (memories.error !== null) return <LoadFailed text={memories.error} onRetry={memories.reload} busy={memories.loading} />;
  if (memories.data === null) return <div className="loading">Loading…</div>;
  const groups = Array.isArray(memories.data) ? memories.data : [];
  if (groups.length === 0)
    return (
      <EmptyBlock
        icon={ImageIcon}
        title="No memories today"
        text="Photos you have backed up will resurface here on the day they were taken in past years."
      />
    );
  return (
    <>
      <div className="memories">
        {groups.map((group) => (
          <section key={group.key}>
            <div className="mem-head">
              <b>{yearsAgoHeading(group.yearsAgo)}</b>
              <span className="mem-sub">{groupLine(group.subtitle, group.count)}</span>
            </div>
            <MediaGrid items={group.files ?? []} onOpen={setPreview} />
          </section>
        ))}
      </div>
      <MediaPreviewDialog item={preview} onClose={() => setPreview(null)} />
    </>
  );
}

export function MemoriesView() {
  const { session } = useMainWindow();
  if (session.user === null) return <div className="empty">Sign in to see your memories.</div>;
  return <MemoriesOfSession key={session.epoch} />;
}
