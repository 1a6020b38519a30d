// The one-line name dialog: new folder, rename, compress.
import { useLayoutEffect, useRef, useState } from 'react';
import { Modal } from './Modal';

export interface PromptRequest {
  title: string;
  confirmLabel: string;
  initial: string;
  onConfirm: (name: string) => void;
}

export const NAME_MAX_LENGTH = 255;

export function PromptDialog({ request, onClose }: { request: PromptRequest; onClose: () => void }) {
  const [text, setText] = useState(request.initial);
  const inputRef = useRef<HTMLInputElement>(null);
  const name = text.trim();

  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    input.focus();
    input.select();
  }, []);

  const confirm = () => {
    if (name) request.onConfirm(name);
  };

  return (
    <Modal label={request.title} onClose={onClose}>
      <h2>{request.title}</h2>
      <div className="field">
        <input
          ref={inputRef}
          value={text}
          maxLength={NAME_MAX_LENGTH}
          placeholder="Name"
          aria-label={request.title}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              confirm();
            }
          }}
        />
      </div>
      <div className="modal-actions">
        <button type="button" className="btn ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn" disabled={!name} onClick={confirm}>
          {request.confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

/** The initial name of "Compress to zip": one item's name without its last extension, else "Archive". */
export function compressInitialName(names: readonly string[]): string {
  if (names.length !== 1) return 'Archive';
  const name = names[0] ?? '';
  const dot = name.lastIndexOf('.');
  return dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
}
