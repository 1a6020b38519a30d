// Files dragged in from another program (a file manager, the desktop): the window accepts them on
// every route, so that the shell receives the drop and the files upload, and tells the drop hint
// whether to show. WebKitGTK names such a drag "text/uri-list" (other engines "Files"). A drag that
// starts inside the page (a picture, a link) is not an upload and is left alone.
import { useCallback, useEffect, useRef, useState, type DragEvent } from 'react';

/** Whether a drag's types are those of local files from outside the page. */
export function isFileDrag(types: readonly string[] | DOMStringList | null | undefined): boolean {
  if (!types) return false;
  const list = Array.from(types as ArrayLike<string>);
  return list.includes('Files') || list.includes('text/uri-list');
}

export interface FileDrag {
  /** Files are over the window. */
  dragging: boolean;
  /** The drop was taken (by the shell's drop event): the hint hides at once. */
  stop: () => void;
  handlers: {
    onDragEnter: (e: DragEvent) => void;
    onDragOver: (e: DragEvent) => void;
    onDragLeave: () => void;
    onDrop: (e: DragEvent) => void;
  };
}

export function useFileDrag(): FileDrag {
  const [dragging, setDragging] = useState(false);
  // Enter and leave come in pairs for every element the drag crosses.
  const depth = useRef(0);
  const internal = useRef(false);
  useEffect(() => {
    const start = () => {
      internal.current = true;
    };
    const end = () => {
      internal.current = false;
    };
    document.addEventListener('dragstart', start);
    document.addEventListener('dragend', end);
    return () => {
      document.removeEventListener('dragstart', start);
      document.removeEventListener('dragend', end);
    };
  }, []);

  const stop = useCallback(() => {
    depth.current = 0;
    setDragging(false);
  }, []);

  const ours = (e: DragEvent) => !internal.current && isFileDrag(e.dataTransfer?.types);
  const handlers = {
    onDragEnter: (e: DragEvent) => {
      if (!ours(e)) return;
      depth.current += 1;
      setDragging(true);
    },
    // Accepting the drag is what lets the drop reach the shell.
    onDragOver: (e: DragEvent) => {
      if (!ours(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    },
    onDragLeave: () => {
      if (depth.current === 0) return;
      depth.current -= 1;
      if (depth.current === 0) setDragging(false);
    },
    onDrop: (e: DragEvent) => {
      if (!ours(e)) return;
      e.preventDefault();
      stop();
    },
  };
  return { dragging, stop, handlers };
}
