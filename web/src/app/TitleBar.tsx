// The window's own title bar: the window has no system one.
import type { MouseEvent } from 'react';
import appIcon from '../../../icons/128x128.png';
import { CloseGlyph, MaximizeGlyph, MinimizeGlyph } from '../kit/icons';
import { closeWindow, minimizeWindow, startDragging, toggleMaximizeWindow } from '../native/plugins';

function ignore(): void {
  // Window commands that the shell refuses change nothing on the page.
}

/** A press with the main button on the bar itself, its brand or its spacer moves the window. */
export function dragFrom(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if ((event.target as Element).closest('button')) return;
  startDragging().catch(ignore);
}

export function TitleBar() {
  return (
    <div className="titlebar" data-drag-region onMouseDown={dragFrom}>
      <div className="tb-brand" data-drag-region>
        <span className="tb-tile">
          <img src={appIcon} alt="" width={22} height={22} draggable={false} />
        </span>
        Korvane Drive
      </div>
      <div className="tb-sp" data-drag-region />
      <button type="button" className="tb-btn" aria-label="Minimize" title="Minimize" onClick={() => minimizeWindow().catch(ignore)}>
        <MinimizeGlyph />
      </button>
      <button
        type="button"
        className="tb-btn"
        aria-label="Maximize"
        title="Maximize"
        onClick={() => toggleMaximizeWindow().catch(ignore)}
      >
        <MaximizeGlyph />
      </button>
      <button type="button" className="tb-btn close" aria-label="Close" title="Close" onClick={() => closeWindow().catch(ignore)}>
        <CloseGlyph />
      </button>
    </div>
  );
}
