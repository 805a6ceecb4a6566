// The workspace's main column: the tab row (with the sidebar and AI panel
// toggles) and the five tabs' bodies, each kept mounted while hidden.
import { Maximize2, PanelLeftOpen, PanelRightOpen, Sparkles } from 'lucide-react';
import { DataBrowser } from '../data/DataBrowser';
import { GraphView } from '../graph/GraphView';
import { NO_VERDICT, useMonitorHealthStore } from '../monitor/healthStore';
import { Monitor } from '../monitor/Monitor';
import { Notebook } from '../notebook/Notebook';
import { QueryPanel } from '../query/QueryPanel';
import { isView, useSchemaStore } from '../schema/schemaStore';
import { useConnectionStore } from '../stores/connection';
import { useThemeStore } from '../stores/theme';
import { Glyph, Icon } from '../ui/icons';
import { useWorkspaceTabStore, type WorkspaceTab } from './stores';

const TAB_LABELS: Record<WorkspaceTab, string> = { query: 'Query', data: 'Data', notebook: 'Notebook', perf: 'Monitor', graph: 'Graph' };

interface MainProps {
  connKey: string;
  activeTab: WorkspaceTab;
  selectedTable: { schema: string; table: string } | null;
  isSqlite: boolean;
  sidebarOpen: boolean;
  aiOpen: boolean;
  onSelectTab(tab: WorkspaceTab): void;
  onOpenSidebar(): void;
  onOpenAi(): void;
  onWideAi(): void;
}

export function WorkspaceMain({ connKey: key, activeTab, selectedTable, isSqlite, sidebarOpen, aiOpen, onSelectTab, onOpenSidebar, onOpenAi, onWideAi }: MainProps) {
  const activeId = useConnectionStore((s) => s.activeConnectionId);
  const refreshKey = useConnectionStore((s) => s.schemaRefreshKey);
  const currentSchema = useConnectionStore((s) => s.session?.currentSchema ?? null);
  const tables = useSchemaStore((s) => s.tables);
  const dark = useThemeStore((t) => t.isDark());
  const healthColor = useMonitorHealthStore((s) => s.color);
  const healthLabel = useMonitorHealthStore((s) => s.label);
  const shownTabs = (Object.keys(TAB_LABELS) as WorkspaceTab[]).filter((t) => !(t === 'perf' && isSqlite));
  const selectedEntry = selectedTable ? tables.find((t) => t.name === selectedTable.table) : undefined;

  // Previous and next table wrap around the schema's list.
  const stepTable = (by: number) => {
    if (!selectedTable || tables.length === 0) return;
    const at = tables.findIndex((t) => t.name === selectedTable.table);
    const next = tables[((((at < 0 ? 0 : at) + by) % tables.length) + tables.length) % tables.length];
    useWorkspaceTabStore.getState().setSelectedTable(key, { schema: selectedTable.schema, table: next.name });
  };

  return (
    <section className="zdb-main">
      <div className="zdb-row zdb-tabs">
        {!sidebarOpen ? (
          <button type="button" title="Expand sidebar (Ctrl+B)" onClick={onOpenSidebar}>
            <Glyph icon={PanelLeftOpen} text="▶" />
          </button>
        ) : null}
        <div className="zdb-tablist" role="tablist" aria-label="Workspace">
          {shownTabs.map((t) => (
            <button key={t} type="button" role="tab" aria-selected={activeTab === t} onClick={() => onSelectTab(t)}>
              {TAB_LABELS[t]}
              {t === 'perf' && healthColor !== NO_VERDICT ? (
                <span className="zdb-dot zdb-health-dot" style={{ background: healthColor }} title={healthLabel} data-testid="monitor-health-dot" />
              ) : null}
            </button>
          ))}
        </div>
        <span className="zdb-spacer" />
        {!aiOpen ? (
          <>
            <button type="button" title="Open AI panel (Ctrl+I)" onClick={onOpenAi}>
              <Glyph icon={PanelRightOpen} text="◀" />
            </button>
            <button type="button" onClick={onOpenAi}>
              <Icon icon={Sparkles} /> ZevrinAI
            </button>
          </>
        ) : (
          <button type="button" title="Expand AI to full width" onClick={onWideAi}>
            <Glyph icon={Maximize2} text="◀" />
          </button>
        )}
      </div>
      <div className="zdb-tab-body" hidden={activeTab !== 'query'} data-testid="query-tab">
        <QueryPanel active={activeTab === 'query'} />
      </div>
      <div className="zdb-tab-body" hidden={activeTab !== 'data'} data-testid="data-tab">
        {selectedTable ? (
          <DataBrowser
            key={`${key}\u0000${selectedTable.schema}\u0000${selectedTable.table}`}
            schema={selectedTable.schema}
            table={selectedTable.table}
            isView={selectedEntry ? isView(selectedEntry) : false}
            rowEstimate={selectedEntry?.row_count_estimate ?? null}
            onPrevious={() => stepTable(-1)}
            onNext={() => stepTable(1)}
          />
        ) : (
          <p className="zdb-muted">Pick a table in the sidebar.</p>
        )}
      </div>
      <div className="zdb-tab-body" hidden={activeTab !== 'notebook'} data-testid="notebook-tab">
        <Notebook key={key} connectionId={activeId} />
      </div>
      <div className="zdb-tab-body" hidden={activeTab !== 'perf'} data-testid="monitor-tab">
        {!isSqlite ? <Monitor key={key} active={activeTab === 'perf'} /> : null}
      </div>
      <div className="zdb-tab-body" hidden={activeTab !== 'graph'} data-testid="graph-tab">
        {activeTab === 'graph' && currentSchema ? (
          <GraphView key={`${key}\u0000${currentSchema}\u0000${refreshKey}`} schema={currentSchema} connectionId={activeId} dark={dark} />
        ) : null}
      </div>
    </section>
  );
}
