// Catches drawing errors (and programming errors reported from actions) and offers a fresh start.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { onFault } from '../faults';
import { dragFrom } from './TitleBar';

interface State {
  failed: boolean;
  generation: number;
}

export class ErrorBoundary extends Component<{ children: () => ReactNode }, State> {
  override state: State = { failed: false, generation: 0 };
  private stopListening: (() => void) | null = null;

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  override componentDidMount(): void {
    this.stopListening = onFault(() => this.setState({ failed: true }));
  }

  override componentWillUnmount(): void {
    this.stopListening?.();
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('render error', error, info.componentStack);
  }

  private readonly retry = () => {
    this.setState((state) => ({ failed: false, generation: state.generation + 1 }));
  };

  override render(): ReactNode {
    if (!this.state.failed) return <Generation key={this.state.generation}>{this.props.children}</Generation>;
    return (
      <div className="app">
        {/* The window has no system title bar: this one moves it, as the window's own does. */}
        <div className="titlebar" data-drag-region onMouseDown={dragFrom}>
          <div className="tb-brand" data-drag-region>
            Korvane Drive
          </div>
          <div className="tb-sp" data-drag-region />
        </div>
        <div className="empty" role="alert">
          <div style={{ fontSize: 16, fontWeight: 650, color: 'var(--text)' }}>Something went wrong on this screen.</div>
          <div style={{ fontSize: 13, color: 'var(--dim)', margin: '6px 0 18px' }}>
            Try again, and reopen Korvane if it keeps happening.
          </div>
          <button type="button" className="btn" onClick={this.retry}>
            Try again
          </button>
        </div>
      </div>
    );
  }
}

/** A fresh subtree per attempt, so "Try again" starts the window from its start state. */
function Generation({ children }: { children: () => ReactNode }) {
  return <>{children()}</>;
}
