import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { ActivityAlert } from './ActivityAlert';
import { PairingWatcher } from './PairingWatcher';

// The MCP consent surfaces of the whole application; only the desktop
// application with MCP has them.
export function McpRoot({ splashShowing }: { splashShowing: boolean }) {
  const standalone = useAppStore((s) => s.standalone);
  const desktopApp = useAppStore((s) => s.desktopApp);
  const mcpAvailable = useAppStore((s) => s.mcpAvailable);
  const hasSession = useConnectionStore((s) => s.session !== null);
  if (!standalone || !desktopApp || !mcpAvailable) return null;
  return (
    <>
      <PairingWatcher splashShowing={splashShowing} />
      {hasSession ? <ActivityAlert /> : null}
    </>
  );
}
