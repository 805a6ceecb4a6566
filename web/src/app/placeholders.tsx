// The pages behind the routes of Root. The workspace (editor, grid) and the
// settings page load on demand, so the connect page paints from a small first chunk.
import { lazy, Suspense } from 'react';

export { ConnectPage } from '../connect-page/ConnectPage';
export { SettingsPage } from '../settings/LazySettingsPage';

const WorkspaceModule = lazy(() => import('../workspace/Workspace').then((m) => ({ default: m.Workspace })));

export function Workspace() {
  return (
    <Suspense fallback={null}>
      <WorkspaceModule />
    </Suspense>
  );
}
