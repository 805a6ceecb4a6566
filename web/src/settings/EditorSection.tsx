import { useState } from 'react';
import { readStorage, writeStorage } from '../stores/storage';
import { NumericField } from '../ui/NumericField';
import { useProfileSettings } from './useProfileSettings';

export const AUTOSUGGEST_KEY = 'zevrindb_autosuggest';
export const GRAPH_LIMIT_KEY = 'zevrindb_graph_table_limit';
export const GRAPH_LIMIT_DEFAULT = 200;
export const GRAPH_LIMIT_MAX = 1000;

export function storedGraphLimit(): number {
  const raw = readStorage('local', GRAPH_LIMIT_KEY);
  const value = raw === null ? NaN : Number(raw);
  return Number.isInteger(value) && value > 0 ? value : GRAPH_LIMIT_DEFAULT;
}

export function EditorSection() {
  const { settings, saveError, update } = useProfileSettings();
  const [autosuggest, setAutosuggest] = useState(() => readStorage('local', AUTOSUGGEST_KEY) !== 'false');
  const [graphLimit, setGraphLimit] = useState(storedGraphLimit);

  const toggleAutosuggest = (on: boolean) => {
    setAutosuggest(on);
    writeStorage('local', AUTOSUGGEST_KEY, on ? 'true' : 'false');
    window.dispatchEvent(new Event('zevrindb-autosuggest-changed'));
  };

  return (
    <section aria-label="Editor">
      <h3>Editor</h3>
      <h4>Query Defaults</h4>
      <NumericField label="Page Size" value={Number(settings.page_size)} min={10} max={500} onCommit={(v) => void update('page_size', v)} />
      <NumericField
        label="Query Timeout (s)"
        value={Number(settings.query_timeout)}
        min={5}
        max={3600}
        hint="5–3600s. The database server's own timeout may apply first."
        onCommit={(v) => void update('query_timeout', v)}
      />
      <NumericField
        label="Default SELECT Limit"
        value={Number(settings.default_select_limit)}
        min={100}
        max={10000}
        hint="100–10,000. Max rows returned for SELECT queries without a LIMIT clause"
        onCommit={(v) => void update('default_select_limit', v)}
      />
      {saveError ? <p role="alert">Could not save query defaults. Change a value to try again.</p> : null}
      <h4>Autocomplete</h4>
      <label className="zdb-switch">
        <input type="checkbox" role="switch" checked={autosuggest} onChange={(e) => toggleAutosuggest(e.target.checked)} />
        Auto-suggest (Ctrl+Space)
      </label>
      <h4>Graph View</h4>
      <p className="zdb-muted">
        Cap the number of tables drawn in the ER diagram. Default {GRAPH_LIMIT_DEFAULT}, max {GRAPH_LIMIT_MAX}. Larger schemas render slower.
      </p>
      <NumericField
        label="Max tables in graph"
        value={graphLimit}
        min={1}
        max={GRAPH_LIMIT_MAX}
        onCommit={(v) => {
          setGraphLimit(v);
          writeStorage('local', GRAPH_LIMIT_KEY, String(v));
        }}
      />
    </section>
  );
}
