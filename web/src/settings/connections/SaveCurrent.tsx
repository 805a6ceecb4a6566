// Saving the open connection under a name the user may change first.
import { useState, type FormEvent } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { announceConnectionsChanged } from './load';

export function useSaveCurrent() {
  // The name being typed; null while no name is asked for.
  const [naming, setNaming] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async (e: FormEvent) => {
    e.preventDefault();
    const name = (naming ?? '').trim();
    setSaving(true);
    setError(null);
    try {
      await api.saveCurrentConnection(name || undefined);
      setNaming(null);
      announceConnectionsChanged();
    } catch (err) {
      setError(errorMessage(err, 'Save failed'));
    } finally {
      setSaving(false);
    }
  };

  return { naming, setNaming, saving, error, save };
}

interface FormProps {
  name: string;
  saving: boolean;
  onName(name: string): void;
  onSubmit(e: FormEvent): void;
  onCancel(): void;
}

export function SaveCurrentForm({ name, saving, onName, onSubmit, onCancel }: FormProps) {
  return (
    <form className="zdb-row" onSubmit={onSubmit} aria-label="Save current connection">
      <input aria-label="Connection name" placeholder="e.g. Production Postgres" value={name} autoFocus onChange={(e) => onName(e.target.value)} />
      <button type="submit" className="zdb-primary" disabled={saving}>
        Save
      </button>
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
    </form>
  );
}
