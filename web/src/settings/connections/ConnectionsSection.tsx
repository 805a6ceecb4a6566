import { useState } from 'react';
import { useAppStore } from '../../stores/app';
import { useConnectionStore } from '../../stores/connection';
import { ServerModeBox } from '../ServerModeBox';
import { SavedConnectionsTab } from './SavedConnectionsTab';
import { VaultsTab } from './VaultsTab';

export function ConnectionsSection({ onLeave }: { onLeave(): void }) {
  const standalone = useAppStore((s) => s.standalone);
  const withSession = useConnectionStore((s) => s.session !== null);
  const [tab, setTab] = useState<'connections' | 'vaults'>('connections');
  if (!standalone) {
    return <ServerModeBox label="Connections" text="ZevrinDB is currently running in server mode. Connections are controlled through the Zevrin Vault." />;
  }
  return (
    <section aria-label="Connections">
      <h3>Connections</h3>
      <div role="tablist" aria-label="Connections tabs" className="zdb-tabs">
        <button type="button" role="tab" aria-selected={tab === 'connections'} onClick={() => setTab('connections')}>
          Connections
        </button>
        <button type="button" role="tab" aria-selected={tab === 'vaults'} onClick={() => setTab('vaults')}>
          External Vaults
        </button>
      </div>
      {tab === 'connections' ? <SavedConnectionsTab onLeave={onLeave} /> : <VaultsTab publicRoutes={standalone || !withSession} withSession={withSession} />}
    </section>
  );
}
