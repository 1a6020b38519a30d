// Ctrl+A in the file list selects every shown item, as the header checkbox does; not while a dialog or
// a menu is open (also when the focus fell from it to the page), and not in a text field (the search
// box selects its text).
import { useEffect } from 'react';
import { useMainWindow } from '../../app/context';
import { isSelectAllKey, isTextField, layerOpen } from '../../app/selectAll';
import { selectAll } from './selection';

export function useSelectAllKey(orderedIds: readonly string[]): void {
  const { selection, setSelection } = useMainWindow();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isSelectAllKey(event) || isTextField(event.target)) return;
      if (layerOpen()) return;
      event.preventDefault();
      setSelection(selectAll(selection, orderedIds));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selection, setSelection, orderedIds]);
}
