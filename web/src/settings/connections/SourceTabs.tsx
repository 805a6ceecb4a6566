// The tabs that split the saved list into local and vault connections.
import type { SourceTab } from './rules';

export function SourceTabs({ tab, total, fromVault, onChoose }: { tab: SourceTab; total: number; fromVault: number; onChoose(tab: SourceTab): void }) {
  const tabs = [
    ['all', 'All', total],
    ['local', 'Local', total - fromVault],
    ['vault', 'Vault', fromVault],
  ] as const;
  return (
    <div role="tablist" aria-label="Connection source" className="zdb-tabs">
      {tabs.map(([id, label, n]) => (
        <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => onChoose(id)}>
          {`${label} · ${n}`}
        </button>
      ))}
    </div>
  );
}
