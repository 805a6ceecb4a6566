import { insideDesktopWindow, shellBridge } from '../api/bridge';

export function popoutUrl(connectionId: string, schema: string | null): string {
  return `/explorer?popout=${encodeURIComponent(connectionId)}${schema ? `&pschema=${encodeURIComponent(schema)}` : ''}`;
}

export const popoutLabel = (connectionId: string) => `zevrindb-popout-${connectionId}`;

// True when the connection now has its own window.
export async function openPopout(connectionId: string, schema: string | null, name: string | null): Promise<boolean> {
  const path = popoutUrl(connectionId, schema);
  const bridge = insideDesktopWindow() ? shellBridge() : null;
  if (bridge) {
    try {
      const answer = await bridge.invoke('open_popout_window', {
        id: connectionId,
        label: popoutLabel(connectionId),
        path,
        url: window.location.origin + path,
        title: name ? `${name} — ZevrinDB` : 'ZevrinDB',
        width: 1280,
        height: 860,
      });
      return answer === 'created' || answer === 'focused';
    } catch {
      return false;
    }
  }
  return window.open(path, popoutLabel(connectionId)) !== null;
}
