// Dialog slots: screens register dialogs by name; any screen opens one with props, the window draws
// it until it closes.
import { Suspense, useCallback, useState } from 'react';
import type { ScreenTable } from './screens';

export type OpenDialogs = ReadonlyMap<string, unknown>;

export function useDialogs(): {
  open: OpenDialogs;
  openDialog: (name: string, props?: unknown) => void;
  closeDialog: (name: string) => void;
  closeAll: () => void;
} {
  const [open, setOpen] = useState<OpenDialogs>(new Map());
  const openDialog = useCallback((name: string, props?: unknown) => {
    setOpen((current) => new Map(current).set(name, props ?? null));
  }, []);
  const closeDialog = useCallback((name: string) => {
    setOpen((current) => {
      if (!current.has(name)) return current;
      const next = new Map(current);
      next.delete(name);
      return next;
    });
  }, []);
  const closeAll = useCallback(() => setOpen(new Map()), []);
  return { open, openDialog, closeDialog, closeAll };
}

export function DialogHost({
  open,
  table,
  onClose,
}: {
  open: OpenDialogs;
  table: ScreenTable;
  onClose: (name: string) => void;
}) {
  return (
    <Suspense fallback={null}>
      {[...open].map(([name, props]) => {
        const Dialog = table.dialog(name);
        if (Dialog === null) return null;
        return <Dialog key={name} props={props} onClose={() => onClose(name)} />;
      })}
    </Suspense>
  );
}
