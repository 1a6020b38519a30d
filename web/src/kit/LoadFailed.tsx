// What stands in place of something that could not be loaded: the reason in one short line and a
// way to try again. It stays until a load lands; while one runs, its button waits.

export interface LoadFailedProps {
  text: string;
  onRetry: () => void;
  /** A try runs now. */
  busy?: boolean;
  /**
   * "block" in a list area or a dialog's body; "compact" in a narrow one (the rail, a dialog's list,
   * a tree level); "inline" within a line of figures (the storage meter), Try again as a text button.
   */
  look?: 'block' | 'compact' | 'inline';
  /** A longer reason, shown on hover where the line is short. */
  detail?: string;
}

export function LoadFailed({ text, onRetry, busy = false, look = 'block', detail }: LoadFailedProps) {
  if (look === 'inline') {
    return (
      <span className="load-failed inline" title={detail}>
        <span role="alert">{text}</span>{' '}
        <button type="button" className="linkbtn" disabled={busy} onClick={onRetry}>
          Try again
        </button>
      </span>
    );
  }
  return (
    <div className={look === 'compact' ? 'load-failed compact' : 'load-failed'} title={detail}>
      <p role="alert">{text}</p>
      <button type="button" className={look === 'compact' ? 'btn ghost sm' : 'btn sm'} disabled={busy} onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}
