// Dialog slots: screens register dialogs by name; any screen opens one with props, the window draws
// it until it closes. Each opening is an instance of its own: a dialog opened again for another item
// starts afresh, and a late close of an earlier instance (a reply that lands after the user moved on)
// never closes the one open now.
import { Suspense, useCallback, useRef, useState } from 'react';
import type { ScreenTable } from './screens';

export interface OpenDialog {
  props: unknown;
  instance: number;
}

export type OpenDialogs = ReadonlyMap<string, OpenDialog>;

export function useDialogs(): {
  open: OpenDialogs;
  openDialog: (name: string, props?: unknown) => void;
  /** Closes the dialog of that name, whichever instance is open. */
  closeDialog: (name: string) => void;
  /** Closes the dialog only while this instance of it is the one open. */
  closeInstance: (name: string, instance: number) => void;
  closeAll: () => void;
} {
  const [open, setOpen] = useState<OpenDialogs>(new Map());
  const instances = useRef(0);
  const openDialog = useCallback((name: string, props?: unknown) => {
    instances.current += 1;
    const instance = instances.current;
    setOpen((current) => new Map(current).set(name, { props: props ?? null, instance }));
  }, []);
  const closeWhere = useCallback((name: string, matches: (dialog: OpenDialog) => boolean) => {
    setOpen((current) => {
      const dialog = current.get(name);
      if (dialog === undefined || !matches(dialog)) return current;
      const next = new Map(current);
      next.delete(name);
      return next;
    });
  }, []);
  const closeDialog = useCallback((name: string) => closeWhere(name, () => true), [closeWhere]);
  const closeInstance = useCallback(
    (name: string, instance: number) => closeWhere(name, (dialog) => dialog.instance === instance),
    [closeWhere],
  );
  const closeAll = useCallback(() => setOpen(new Map()), []);
  return { open, openDialog, closeDialog, closeInstance, closeAll };
}

export function DialogHost({
  open,
  table,
  onClose,
}: {
  open: OpenDialogs;
  table: ScreenTable;
  onClose: (name: string, instance: number) => void;
}) {
  return (
    <Suspense fallback={null}>
      {[...open].map(([name, { props, instance }]) => {
        const Dialog = table.dialog(name);
        if (Dialog === null) return null;
        return <Dialog key={`${name}:${instance}`} props={props} onClose={() => onClose(name, instance)} />;
      })}
    </Suspense>
  );
}
