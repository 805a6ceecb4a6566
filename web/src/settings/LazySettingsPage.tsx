// The settings page, loaded on demand by the connect page and the workspace alike.
import { lazy, Suspense, type ComponentProps } from 'react';

const SettingsModule = lazy(() => import('./SettingsPage').then((m) => ({ default: m.SettingsPage })));

export function SettingsPage(props: ComponentProps<typeof SettingsModule>) {
  return (
    <Suspense fallback={null}>
      <SettingsModule {...props} />
    </Suspense>
  );
}
