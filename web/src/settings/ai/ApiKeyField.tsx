// The API key field: typed, stored (shown on request), or revealed read-only.
import { SecretInput, StoredBox, type CredentialFieldProps } from './fields';
import { storedKeyUsable } from './rules';

export function ApiKeyField({
  form,
  disabled,
  required,
  revealed,
  onChange,
  onShow,
  onHide,
}: CredentialFieldProps & { required: boolean; revealed: string | null; onHide(): void }) {
  const clear = () => onChange({ apiKey: '', apiKeyCleared: true });
  if (storedKeyUsable(form) && !form.apiKey) {
    if (revealed !== null) {
      return (
        <div className="zdb-field" data-testid="api-key-revealed">
          <span>API Key</span>
          <input aria-label="Revealed API key" readOnly value={revealed} autoComplete="off" spellCheck={false} />
          <small className="zdb-muted">Read-only. To change this key, press Clear Key and type a new one.</small>
          <div className="zdb-actions zdb-actions-start">
            <button type="button" onClick={onHide}>
              Hide
            </button>
            <button type="button" disabled={disabled} onClick={clear}>
              Clear Key
            </button>
          </div>
        </div>
      );
    }
    return (
      <StoredBox title="API Key Configured" testId="api-key-stored">
        <button type="button" disabled={disabled} onClick={onShow}>
          Show
        </button>
        <button type="button" disabled={disabled} onClick={clear}>
          Clear Key
        </button>
      </StoredBox>
    );
  }
  return (
    <label className="zdb-field">
      <span>API Key{required ? <span aria-hidden="true"> *</span> : null}</span>
      <SecretInput aria-label="API Key" placeholder="Enter API key" disabled={disabled} value={form.apiKey} onChange={(e) => onChange({ apiKey: e.target.value })} />
    </label>
  );
}
