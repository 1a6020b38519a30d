// Six one-digit boxes for a second-factor code: typing, Backspace, arrows and paste.
import { useEffect, useRef, type ClipboardEvent, type KeyboardEvent } from 'react';
import { CODE_LENGTH, backspaceAt, clampBox, pasteCode, typeInto, type CodeEdit } from './codeEditing';

export interface CodeInputProps {
  value: string;
  onChange: (value: string) => void;
  onComplete: (code: string) => void;
  disabled?: boolean;
}

const BOXES = Array.from({ length: CODE_LENGTH }, (_, i) => i);

export function CodeInput({ value, onChange, onComplete, disabled = false }: CodeInputProps) {
  const boxes = useRef<(HTMLInputElement | null)[]>([]);

  const focusBox = (index: number) => {
    const box = boxes.current[clampBox(index)];
    box?.focus();
    box?.select();
  };

  useEffect(() => {
    boxes.current[0]?.focus();
  }, []);

  const apply = (edit: CodeEdit | null) => {
    if (!edit) return;
    onChange(edit.value);
    focusBox(edit.focus);
    if (edit.value.length === CODE_LENGTH) onComplete(edit.value);
  };

  const onKeyDown = (index: number) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (disabled) return;
    if (/^\d$/.test(event.key) && !event.ctrlKey && !event.metaKey && !event.altKey) {
      // Handled here, not in onChange: typing the digit a box already holds changes nothing there, so
      // no change event would come and the focus would stay put.
      event.preventDefault();
      apply(typeInto(value, index, event.key));
    } else if (event.key === 'Backspace') {
      event.preventDefault();
      const edit = backspaceAt(value, index);
      if (!edit) return;
      onChange(edit.value);
      focusBox(edit.focus);
    } else if (event.key === 'ArrowLeft') {
      event.preventDefault();
      focusBox(index - 1);
    } else if (event.key === 'ArrowRight') {
      event.preventDefault();
      focusBox(index + 1);
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    if (disabled) return;
    apply(pasteCode(event.clipboardData.getData('text')));
  };

  return (
    <div className="otp">
      {BOXES.map((index) => (
        <input
          key={index}
          ref={(element) => {
            boxes.current[index] = element;
          }}
          className="otp-box"
          type="text"
          inputMode="numeric"
          autoComplete={index === 0 ? 'one-time-code' : 'off'}
          aria-label={`Digit ${index + 1}`}
          maxLength={CODE_LENGTH}
          value={value[index] ?? ''}
          disabled={disabled}
          onFocus={(event) => event.currentTarget.select()}
          onKeyDown={onKeyDown(index)}
          onPaste={onPaste}
          onChange={(event) => {
            if (disabled) return;
            apply(typeInto(value, index, event.currentTarget.value));
          }}
        />
      ))}
    </div>
  );
}
