// Photos: every photo and video, newest first as the service sends them, by month, page by page.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import { listMemoryPhotos } from '../../api/library';
import type { MediaItem } from '../../api/records';
import { useMainWindow } from '../../app/context';
import { useServiceBack } from '../../hooks/useServiceBack';
import { EmptyBlock } from '../../kit/EmptyBlock';
import { LoadFailed } from '../../kit/LoadFailed';
import { PhotosIcon } from '../../kit/icons';
import { MediaGrid } from './MediaGrid';
import { MediaPreviewDialog } from './MediaPreviewDialog';
import { addPage, EMPTY_TIMELINE, monthSections, type Timeline } from './rules';

function PhotosOfSession() {
  const { user } = useMainWindow();
  const [timeline, setTimeline] = useState<Timeline>(EMPTY_TIMELINE);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [attempted, setAttempted] = useState(false);
  const [preview, setPreview] = useState<MediaItem | null>(null);
  const busy = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // The next page; answers whether it came (nothing to load, or a load already under way, counts).
  const fetchMore = useCallback((): Promise<boolean> => {
    if (busy.current || timeline.done) return Promise.resolve(true);
    busy.current = true;
    setLoading(true);
    return listMemoryPhotos(timeline.cursor)
      .then(
        (page) => {
          if (!live.current) return true;
          setTimeline((current) => addPage(current, page));
          setError(null);
          return true;
        },
        (err: unknown) => {
          if (live.current) setError(errorText(err, 'Could not load your photos.'));
          return false;
        },
      )
      .finally(() => {
        busy.current = false;
        if (!live.current) return;
        setLoading(false);
        setAttempted(true);
      });
  }, [timeline]);

  // A page that could not be loaded loads again by itself once the service answers again.
  const { track } = useServiceBack(error !== null, fetchMore);
  const loadMore = useCallback(() => void track(fetchMore()), [track, fetchMore]);

  const started = useRef(false);
  useEffect(() => {
    if (user === null || started.current) return;
    started.current = true;
    // The first page is asked for once the view shows; the state changes land after the answer.
    queueMicrotask(loadMore);
  }, [user, loadMore]);

  if (user === null) return <div className="empty">Sign in to see your photos.</div>;
  if (error !== null && timeline.items.length === 0) return <LoadFailed text={error} onRetry={loadMore} busy={loading} />;
  if (attempted && timeline.done && timeline.items.length === 0)
    return <EmptyBlock icon={PhotosIcon} title="No photos yet" text="Photos and videos you back up to your Drive show up here." />;
  return (
    <>
      {monthSections(timeline.items).map((section, index) => (
        <section key={`${index}-${section.label}`} className="photo-month">
          <div className="mem-head">
            <b>{section.label}</b>
          </div>
          <MediaGrid items={section.items} onOpen={setPreview} />
        </section>
      ))}
      {/* The next page could not be loaded: said where its button was, with Try again. */}
      {!timeline.done && error !== null && <LoadFailed text={error} onRetry={loadMore} busy={loading} look="compact" />}
      {!timeline.done && error === null && (
        <div style={{ display: 'flex', justifyContent: 'center', margin: 16 }}>
          <button type="button" className="btn ghost" disabled={loading || !attempted} onClick={loadMore}>
            {loading || !attempted ? 'Loading…' : 'Load more'}
          </button>
        </div>
      )}
      <MediaPreviewDialog item={preview} onClose={() => setPreview(null)} />
    </>
  );
}

export function PhotosView() {
  const { session, pageReloads } = useMainWindow();
  // Refresh starts the timeline again from its first page.
  return <PhotosOfSession key={`${session.epoch}:${pageReloads}`} />;
}
