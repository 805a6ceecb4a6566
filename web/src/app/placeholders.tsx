// Stand-ins for the connect page, the demo page and the workspace, which plug
// into these routes when they land.
import { LockButton, VaultProtectionBanner } from './screens';

export function ConnectPage({ message }: { message?: string | null }) {
  return (
    <main className="zdb-connect" data-testid="connect-page">
      <header className="zdb-row">
        <h1 className="zdb-logo">ZevrinDB</h1>
        <LockButton />
      </header>
      {message ? <p role="alert">{message}</p> : null}
    </main>
  );
}

export function DemoPage() {
  return <main data-testid="demo-page" />;
}

export function Workspace() {
  return (
    <main data-testid="workspace">
      <VaultProtectionBanner />
    </main>
  );
}
