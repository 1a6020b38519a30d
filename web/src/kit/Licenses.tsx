// The third-party licence notices: a page asset of its own, loaded on the first press only.
import { useRef, useState, type CSSProperties } from 'react';
import { Modal } from './Modal';

const BACKDROP: CSSProperties = {
  position: 'fixed',
  inset: 0,
  background: 'rgba(0, 0, 0, 0.5)',
  zIndex: 10000,
  padding: 16,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
};

const PANEL: CSSProperties = {
  width: 'min(760px, 100%)',
  height: 'min(80vh, 100%)',
  background: 'var(--surface)',
  color: 'var(--text)',
  border: '1px solid var(--border)',
  borderRadius: 10,
  boxShadow: '0 10px 40px rgba(0,0,0,0.35)',
  display: 'flex',
  flexDirection: 'column',
  outline: 'none',
};

const HEADER: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  padding: '12px 16px',
  borderBottom: '1px solid var(--border)',
};

const TITLE: CSSProperties = { fontWeight: 700, fontSize: 14, flex: 1 };

const CLOSE: CSSProperties = {
  border: 'none',
  background: 'none',
  color: 'var(--muted)',
  fontSize: 18,
  lineHeight: 1,
  cursor: 'pointer',
  padding: '2px 6px',
};

const BODY: CSSProperties = {
  margin: 0,
  padding: 16,
  flex: 1,
  minHeight: 0,
  overflow: 'auto',
  fontSize: 11,
  lineHeight: 1.45,
  whiteSpace: 'pre-wrap',
  overflowWrap: 'anywhere',
  wordBreak: 'break-word',
  fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
};

export const LICENSES_LABEL = 'Third-party licenses';

export function LicensesDialog({ text, onClose }: { text: string | null; onClose: () => void }) {
  return (
    <Modal
      label={LICENSES_LABEL}
      onClose={onClose}
      backdropClassName=""
      panelClassName=""
      backdropStyle={BACKDROP}
      panelStyle={PANEL}
    >
      <div style={HEADER}>
        <div style={TITLE}>{LICENSES_LABEL}</div>
        <button type="button" style={CLOSE} aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <pre style={BODY}>{text ?? 'Loading…'}</pre>
    </Modal>
  );
}

export type LoadNotices = () => Promise<string>;

const loadBundledNotices: LoadNotices = () => import('virtual:kwd-licenses').then((module) => module.default);

export function LicensesButton({
  className,
  label,
  load = loadBundledNotices,
}: {
  className?: string;
  label: string;
  load?: LoadNotices;
}) {
  const [text, setText] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const pending = useRef<Promise<string> | null>(null);

  const press = () => {
    if (text !== null) {
      setOpen(true);
      return;
    }
    // Every press while the text is on its way waits for the same load.
    pending.current ??= load();
    const thisLoad = pending.current;
    thisLoad.then(
      (loaded) => {
        setText(loaded);
        setOpen(true);
      },
      () => {
        // A failed load shows nothing; the next press tries again.
        if (pending.current === thisLoad) pending.current = null;
      },
    );
  };

  return (
    <>
      <button type="button" className={className} onClick={press}>
        {label}
      </button>
      {open && <LicensesDialog text={text} onClose={() => setOpen(false)} />}
    </>
  );
}
