import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../api/operations';
import { useAppStore } from '../stores/app';
import { Dialog } from '../ui/Dialog';
import { DismissContext } from '../ui/NumericField';
import { AboutSection } from './about/AboutSection';
import { AISection } from './ai/AISection';
import { ConnectionsSection } from './connections/ConnectionsSection';
import { EditorSection } from './EditorSection';
import { GeneralSection } from './GeneralSection';
import { KeyboardSection } from './KeyboardSection';
import { LockSection } from './lock/LockSection';
import { McpSection } from './mcp/McpSection';
import { StorageSection } from './storage/StorageSection';
import { filterSections, offeredSections, visibleSection } from './sections';

export interface SettingsPageProps {
  initialSection?: string;
  onClose(): void;
}

// Sections filled by their own features; until then they show their title only.
function LaterSection({ label }: { label: string }) {
  return (
    <section aria-label={label}>
      <h3>{label}</h3>
    </section>
  );
}

export function SettingsPage({ initialSection = 'general', onClose }: SettingsPageProps) {
  const standalone = useAppStore((s) => s.standalone);
  const mcpAvailable = useAppStore((s) => s.mcpAvailable);
  const [chosen, setChosen] = useState(initialSection);
  const [query, setQuery] = useState('');
  const [build, setBuild] = useState<string | null>(null);
  const dismissing = useRef(false);

  useEffect(() => setChosen(initialSection), [initialSection]);

  useEffect(() => {
    api
      .health()
      .then((h) => {
        if (h.version !== undefined) setBuild(`v${h.version}${h.commit ? ` · ${h.commit}` : ''}`);
      })
      .catch(() => undefined);
  }, []);

  const sections = useMemo(() => filterSections(offeredSections(standalone, mcpAvailable), query), [standalone, mcpAvailable, query]);
  const shown = visibleSection(sections, chosen);

  // A focused field is blurred in dismiss mode first, so closing never commits
  // a half-typed number.
  const close = useCallback(() => {
    dismissing.current = true;
    const active = document.activeElement as HTMLElement | null;
    active?.blur?.();
    onClose();
  }, [onClose]);

  const label = sections.find((s) => s.id === shown)?.label ?? 'General';
  return (
    <DismissContext.Provider value={dismissing}>
      <Dialog title="Settings" onClose={close} className="zdb-settings" testId="settings-page">
        <div className="zdb-settings-layout">
          <nav className="zdb-settings-nav" aria-label="Settings sections">
            <input type="search" placeholder="Search settings..." aria-label="Search settings" value={query} onChange={(e) => setQuery(e.target.value)} />
            {sections.map((s) => (
              <button key={s.id} type="button" aria-current={s.id === shown ? 'page' : undefined} onClick={() => setChosen(s.id)}>
                {s.label}
              </button>
            ))}
            {sections.length === 0 ? (
              <p className="zdb-muted" role="status" data-testid="settings-no-match">
                {`No settings match “${query.trim()}”.`}
              </p>
            ) : null}
            {build ? <div className="zdb-muted">{build}</div> : null}
          </nav>
          <div className="zdb-settings-content">
            {shown === 'general' ? (
              <GeneralSection />
            ) : shown === 'editor' ? (
              <EditorSection />
            ) : shown === 'keyboard' ? (
              <KeyboardSection />
            ) : shown === 'lock' ? (
              <LockSection />
            ) : shown === 'connections' ? (
              <ConnectionsSection onLeave={close} />
            ) : shown === 'storage' ? (
              <StorageSection onConnectVault={() => setChosen('connections')} />
            ) : shown === 'ai' ? (
              <AISection />
            ) : shown === 'about' ? (
              <AboutSection />
            ) : shown === 'mcp' ? (
              <McpSection />
            ) : (
              <LaterSection label={label} />
            )}
          </div>
        </div>
      </Dialog>
    </DismissContext.Provider>
  );
}
