// Stand-in for the workspace, which plugs into its route when it lands.
import { VaultProtectionBanner } from './screens';

export { ConnectPage } from '../connect-page/ConnectPage';

export function Workspace() {
  return (
    <main data-testid="workspace">
      <VaultProtectionBanner />
    </main>
  );
}
