import { appTitle } from './version';

export function App() {
  return (
    <main className="app-shell" data-testid="app-shell">
      <h1>{appTitle()}</h1>
    </main>
  );
}
