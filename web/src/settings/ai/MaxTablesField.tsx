// "Max tables in AI context": saved on leaving the field, a dismissal of the
// dialog discarding what was typed.
import { useContext, useEffect, useRef, useState } from 'react';
import { api } from '../../api/operations';
import { DismissContext } from '../../ui/NumericField';
import { announceChange, FLASH_MS, write } from './calls';
import { maxTablesCommit, type AISettingsView } from './rules';

const MAX_TABLES_TEXT =
  'How many tables’ full schema (columns, keys, indexes) ZevrinAI loads into context. Higher values give the AI more to work with; very large schemas take longer to load the first time. Leave blank for the default (200). Range 1–1000.';

export function MaxTablesField({ settings }: { settings: AISettingsView }) {
  const dismissing = useContext(DismissContext);
  const [value, setValue] = useState<number | null>(settings.maxTables);
  const [typed, setTyped] = useState<string | null>(null);
  const [status, setStatus] = useState<'Saved' | 'Failed to save' | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const commit = async () => {
    if (typed === null) return;
    const next = maxTablesCommit(typed, dismissing?.current ?? false);
    setTyped(null);
    if (!next || next.value === value) return;
    setValue(next.value);
    let outcome: 'Saved' | 'Failed to save' = 'Saved';
    try {
      await write(() =>
        api.saveAIPreferences({
          autonomous_default: settings.autonomousDefault ?? true,
          approve_every_query_default: settings.approveEveryQueryDefault ?? false,
          max_tables: next.value,
        }),
      );
      announceChange();
    } catch {
      outcome = 'Failed to save';
    }
    if (dismissing?.current) return;
    setStatus(outcome);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setStatus(null), FLASH_MS);
  };

  return (
    <label className="zdb-field">
      <span>Max tables in AI context</span>
      <input
        type="text"
        inputMode="numeric"
        placeholder="200"
        value={typed ?? (value === null ? '' : String(value))}
        onFocus={() => setTyped(value === null ? '' : String(value))}
        onChange={(e) => setTyped(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
            e.preventDefault();
            (e.target as HTMLInputElement).blur();
          }
        }}
      />
      <small className="zdb-muted">{MAX_TABLES_TEXT}</small>
      {status ? (
        <small role="status" className={status === 'Saved' ? undefined : 'zdb-warning'}>
          {status}
        </small>
      ) : null}
    </label>
  );
}
