import { BrowserRouter } from 'react-router';
import { EntraCallbackPage } from './app/EntraCallbackPage';
import { Root } from './app/Root';
import { isEntraCallback } from './app/signIn';

// The entry point: the Entra callback tab, or the application.
export function App() {
  if (isEntraCallback()) return <EntraCallbackPage />;
  return (
    <div className="app-shell" data-testid="app-shell">
      <BrowserRouter>
        <Root />
      </BrowserRouter>
    </div>
  );
}
