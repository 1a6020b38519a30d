// The page's root: the main window inside the error boundary, which starts it afresh after a
// drawing error.
import { ErrorBoundary } from './ErrorBoundary';
import { MainWindow, type MainWindowProps } from './MainWindow';

export function App(props: MainWindowProps = {}) {
  return <ErrorBoundary>{() => <MainWindow {...props} />}</ErrorBoundary>;
}
