// Page entry. The bridge comes first: it defines window.__kwdEvent before anything else runs.
import './native/bridge';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { applyStoredTheme } from './native/theme';
import { App } from './app/App';
import './styles/index.css';

applyStoredTheme();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
