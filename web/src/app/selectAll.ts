// Ctrl+A (Cmd+A) selects text only inside a text field: the window is not a page of text, so the key
// never paints the sidebar, toolbar and rail as selected. The file list turns it into "select every
// row" (features/files); everywhere else it does nothing.

const NOT_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

export function isSelectAllKey(event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  // The key's place, so that a keyboard layout without a Latin "a" selects all as well.
  return event.code === 'KeyA' || event.key.toLowerCase() === 'a';
}

/** A field whose own text Ctrl+A selects: text inputs (also read-only ones), text areas, editable content. */
export function isTextField(target: EventTarget | null): boolean {
  if (target instanceof HTMLInputElement) return !NOT_TEXT_INPUTS.has(target.type);
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

/**
 * A dialog or a menu is open: it has the keys, whatever element the key came from (the focus may have
 * fallen to the page, when the button that held it went away).
 */
export function layerOpen(): boolean {
  return document.querySelector('[role=dialog], [role=alertdialog], [role=menu]') !== null;
}

/** Keeps Ctrl+A from selecting the page's text outside text fields; answers the function that stops it. */
export function installSelectAllKey(): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (isSelectAllKey(event) && !isTextField(event.target)) event.preventDefault();
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
