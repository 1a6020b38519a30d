// Memories: photos taken on this day in earlier years, grouped by how long ago.
import { useEffect, useState } from 'react';
import { errorText } from '../../api/client';
import { listMemories } from '../../api/library';
import type { MediaItem, MemoryGroup } from '../../api/records';
import { useMainWindow } from '../../app/context';
import { EmptyBlock } from '../../kit/EmptyBlock';
import { ImageIcon } from '../../kit/icons';
import { MediaGrid } from './MediaGrid';
import { MediaPreviewDialog } from './MediaPreviewDialog';
import { groupLine, yearsAgoHeading } from './rules';

type Loaded = { groups: MemoryGroup[] } | { error: string } | null;

function MemoriesOfSession() {
  const { user, pageReloads } = useMainWindow();
  const [loaded, setLoaded] = useState<Loaded>(null);
  const [preview, setPreview] = useState<MediaItem | null>(null);

  useEffect(() => {
    if (user === null) return;
    let live = true;
    listMemories().then(
      (groups) => live && setLoaded({ groups: Array.isArray(groups) ? groups : [] }),
      (err: unknown) => live && setLoaded({ error: errorText(err, 'Could not load your memories.') }),
    );
    return () => {
      live = false;
    };
  }, [user, pageReloads]);

  if (user === null) return <div className="empty">Sign in to see your memories.</div>;
  if (loaded === null) return <div className="loading">Loading…</div>;
  if ('error' in loaded) return <div className="empty">{loaded.error}</div>;
  if (loaded.groups.length === 0)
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
        {loaded.groups.map((group) => (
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
  return <MemoriesOfSession key={session.epoch} />;
}
