// The pages behind the routes of Root. The workspace (editor, grid) and the
// settings page load on demand, so the connect page paints from a small first chunk.
import { lazy, Suspense, type ComponentProps } from 'react';

export { ConnectPage } from '../connect-page/ConnectPage';

const WorkspaceModule = lazy(() => import('../workspace/Workspace').then((m) => ({ default: m.Workspace })));
const SettingsModule = lazy(() => import('../settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));

export function Workspace() {
  return (
    <Suspense fallback={null}>
      <WorkspaceModule />
    </Suspense>
  );
}

export function SettingsPage(props: ComponentProps<typeof SettingsModule>) {
  return (
    <Suspense fallback={null}>
      <SettingsModule {...props} />
    </Suspense>
  );
}
