// The inline editor of a local saved connection. The typed password stays in
// this component and goes only into the save request.
import { useState, type FormEvent } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { OptionsDialog } from '../../connect/OptionsDialog';
import type { FormState, MssqlAuthMode } from '../../connect/formState';
import { kindLabel, type DbKind } from '../../connect/kinds';
import type { SavedConnection } from '../../connect/saved';
import { EDITOR_KINDS, MSSQL_EDITOR_MODES, RECORD_TYPES, editorBody, editorFor, editorKindChange, hasAdvancedPostgres, type EditorState } from './rules';
import { ErrorLine } from '../../ui/ErrorLine';

export interface ConnectionEditorProps {
  original: SavedConnection | null;
  // Vault-backed storage is set up: each connection may choose its record type.
  offerRecordType: boolean;
  onSaved(): void;
  onCancel(): void;
}

export function ConnectionEditor({ original, offerRecordType, onSaved, onCancel }: ConnectionEditorProps) {
  const [state, setState] = useState<EditorState>(() => editorFor(original));
  const [advanced, setAdvanced] = useState(() => hasAdvancedPostgres(editorFor(original).form));
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { form } = state;
  const update = (patch: Partial<FormState>) => setState((s) => ({ ...s, form: { ...s.form, ...patch } }));
  const tokenMode = form.kind === 'mssql' && form.mssqlAuthMode === 'aad_token';
  const note = form.kind === 'mssql' ? MSSQL_EDITOR_MODES.find((m) => m.value === form.mssqlAuthMode)?.note : undefined;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await api.saveSavedConnection(editorBody(state, original));
      update({ password: '' });
      onSaved();
    } catch (err) {
      setError(errorMessage(err, 'Save failed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="zdb-form zdb-inline-editor" onSubmit={submit} data-testid="connection-editor">
      <label className="zdb-field">
        <span>Name</span>
        <input placeholder="My Database" value={state.name} onChange={(e) => setState((s) => ({ ...s, name: e.target.value }))} />
      </label>
      <label className="zdb-field">
        <span>Database Type</span>
        <select value={form.kind} onChange={(e) => setState((s) => editorKindChange(s, e.target.value as DbKind))}>
          {EDITOR_KINDS.map((k) => (
            <option key={k} value={k}>
              {kindLabel(k)}
            </option>
          ))}
        </select>
      </label>
      <div className="zdb-row">
        <label className="zdb-field">
          <span>{form.kind === 'sqlite' ? 'File Path' : 'Host'}</span>
          <input placeholder={form.kind === 'sqlite' ? '/path/to/database.db' : 'localhost'} value={form.host} onChange={(e) => update({ host: e.target.value })} />
        </label>
        {form.kind !== 'sqlite' ? (
          <label className="zdb-field">
            <span>Port</span>
            <input inputMode="numeric" value={form.port} onChange={(e) => update({ port: e.target.value })} />
          </label>
        ) : null}
      </div>
      {form.kind === 'postgres' ? (
        <button type="button" onClick={() => setAdvanced(true)}>
          Advanced…
        </button>
      ) : null}
      {form.kind === 'mssql' ? (
        <label className="zdb-field">
          <span>Authentication</span>
          <select value={form.mssqlAuthMode} onChange={(e) => update({ mssqlAuthMode: e.target.value as MssqlAuthMode })}>
            {MSSQL_EDITOR_MODES.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      {note ? <p className="zdb-muted">{note}</p> : null}
      {form.kind !== 'sqlite' ? (
        <label className="zdb-field">
          <span>Database</span>
          <input value={form.database} onChange={(e) => update({ database: e.target.value })} />
        </label>
      ) : null}
      {!tokenMode ? (
        <div className="zdb-row">
          <label className="zdb-field">
            <span>Username</span>
            <input
              placeholder={form.kind === 'mssql' && form.mssqlAuthMode === 'windows' ? 'DOMAIN\\user' : undefined}
              autoComplete="off"
              spellCheck={false}
              value={form.username}
              onChange={(e) => update({ username: e.target.value })}
            />
          </label>
          <label className="zdb-field">
            <span>Password</span>
            <span className="zdb-row">
              <input
                type={showPassword ? 'text' : 'password'}
                autoComplete="off"
                spellCheck={false}
                placeholder={original?.hasPassword ? 'Unchanged' : undefined}
                value={form.password}
                onChange={(e) => update({ password: e.target.value })}
              />
              <button type="button" aria-label={showPassword ? 'Hide password' : 'Show password'} onClick={() => setShowPassword((v) => !v)}>
                {showPassword ? 'Hide' : 'Show'}
              </button>
            </span>
          </label>
        </div>
      ) : null}
      {offerRecordType ? (
        <label className="zdb-field">
          <span>Storage record type</span>
          <select value={state.recordType} onChange={(e) => setState((s) => ({ ...s, recordType: e.target.value }))}>
            {RECORD_TYPES.map((r) => (
              <option key={r.value} value={r.value}>
                {r.label}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <ErrorLine message={error} />
      <div className="zdb-actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="zdb-primary" disabled={busy}>
          {busy ? 'Saving...' : original ? 'Update' : 'Save'}
        </button>
      </div>
      {advanced && form.kind === 'postgres' ? <OptionsDialog s={form} update={update} onClose={() => setAdvanced(false)} clientFound={null} /> : null}
    </form>
  );
}
