// The bar in the connection's accent colour naming the database and host.
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { nameAndHost } from './ConnectionStrip';

export function IdentityBar() {
  const session = useConnectionStore((s) => s.session);
  const connectionLost = useAppStore((s) => s.connectionLost);
  if (!session?.accentColor) return null;
  const { name, host } = nameAndHost(session);
  const sqlite = session.databaseType.toLowerCase() === 'sqlite';
  return (
    <div className="zdb-identity" style={{ borderColor: session.accentColor }} title={sqlite ? host : undefined}>
      {connectionLost ? (
        <span className="zdb-dot" title="Disconnected" data-testid="identity-disconnected" style={{ background: 'transparent', border: '1px solid currentColor' }} />
      ) : (
        <span className="zdb-dot" style={{ background: session.accentColor }} />
      )}
      <strong>{(sqlite ? name : session.currentDatabase) || host || session.databaseType}</strong>
      <span className="zdb-spacer" />
      {host ? <span className="zdb-muted">{sqlite ? session.databaseType : `${session.databaseType} · ${host}`}</span> : null}
    </div>
  );
}
