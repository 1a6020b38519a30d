// The window frame with its title bar and a main area; the full screens build on this.
import { useEffect, useState } from 'react';
import { ErrorBoundary } from './app/ErrorBoundary';
import { TitleBar } from './app/TitleBar';
import { FolderIcon, NewFolderIcon } from './kit/icons';
import { LicensesButton } from './kit/Licenses';
import { PromptDialog } from './kit/PromptDialog';
import { ROUTE_LABELS } from './kit/routes';
import { installUiScaleKeys } from './kit/zoom';

function MainWindow() {
  const [prompt, setPrompt] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => installUiScaleKeys(), []);

  useEffect(() => {
    if (notice === null) return;
    const timer = setTimeout(() => setNotice(null), 3500);
    return () => clearTimeout(timer);
  }, [notice]);

  return (
    <div className="app">
      <TitleBar />
      <div className="body">
        <main className="main">
          <div className="toolbar">
            <div className="crumbs">
              <span className="crumb here">{ROUTE_LABELS.files}</span>
            </div>
            <div className="tsp" />
            <div className="acts">
              <button type="button" className="btn ghost sm" onClick={() => setPrompt(true)}>
                <NewFolderIcon />
                <span className="btn-tx">New folder</span>
              </button>
            </div>
          </div>
          <div className="listwrap">
            <div className="bk-empty">
              <div className="bk-empty-ic">
                <FolderIcon />
              </div>
              <div className="bk-empty-t">Your Korvane Drive</div>
              <div className="bk-empty-s">Sign in to see your Korvane Drive.</div>
              <LicensesButton className="linkbtn" label="Licenses" />
            </div>
          </div>
        </main>
      </div>
      {prompt && (
        <PromptDialog
          request={{
            title: 'New folder',
            confirmLabel: 'Create',
            initial: '',
            onConfirm: (name) => {
              setPrompt(false);
              setNotice(`“${name}” will be created once you are signed in.`);
            },
          }}
          onClose={() => setPrompt(false)}
        />
      )}
      <div className="toast-live" aria-live="polite">
        {notice !== null && <div className="toast">{notice}</div>}
      </div>
    </div>
  );
}

export function App() {
  return <ErrorBoundary>{() => <MainWindow />}</ErrorBoundary>;
}
