// The Vertex credential editor: an Express Mode key or a service account JSON.
import { SecretInput, StoredCredentials, Tabs, type CredentialFieldProps } from './fields';
import { DEFAULT_VERTEX, vertexEditing, type VertexCredentials, type VertexTab } from './rules';

const VERTEX_TABS: { id: VertexTab; label: string }[] = [
  { id: 'apikey', label: 'API key' },
  { id: 'json', label: 'Service account JSON' },
];

export function VertexAuthField({ form, disabled, onChange, onShow }: CredentialFieldProps) {
  const projectField = (required: boolean) => (
    <label className="zdb-field">
      <span>{required ? 'GCP Project ID' : 'GCP Project ID (optional)'}</span>
      <input
        placeholder={required ? 'my-gcp-project' : 'Inferred from JSON if omitted'}
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
        value={form.projectId}
        onChange={(e) => onChange({ projectId: e.target.value })}
      />
    </label>
  );
  if (!vertexEditing(form)) {
    return (
      <>
        <StoredCredentials
          title="Vertex Credentials Configured"
          testId="vertex-stored"
          disabled={disabled}
          onShow={onShow}
          onReset={() => onChange({ vertex: { ...DEFAULT_VERTEX } })}
        />
        {projectField(false)}
      </>
    );
  }
  const vertex = form.vertex ?? DEFAULT_VERTEX;
  const set = (patch: Partial<VertexCredentials>) => onChange({ vertex: { ...vertex, ...patch } });
  return (
    <fieldset className="zdb-fieldset-plain" data-testid="vertex-editor">
      <legend>Vertex Authentication</legend>
      <Tabs label="Vertex authentication" tabs={VERTEX_TABS} value={vertex.tab} disabled={disabled} onChange={(tab) => set({ tab })} />
      {vertex.tab === 'apikey' ? (
        <>
          <label className="zdb-field">
            <span>
              API Key (Express Mode)<span aria-hidden="true"> *</span>
            </span>
            <SecretInput disabled={disabled} value={vertex.apiKey} onChange={(e) => set({ apiKey: e.target.value })} />
          </label>
          {projectField(true)}
        </>
      ) : (
        <>
          <label className="zdb-field">
            <span>
              Service account JSON<span aria-hidden="true"> *</span>
            </span>
            <textarea
              rows={6}
              className="zdb-masked"
              autoComplete="off"
              spellCheck={false}
              disabled={disabled}
              value={vertex.json}
              onChange={(e) => set({ json: e.target.value })}
            />
          </label>
          {projectField(false)}
        </>
      )}
    </fieldset>
  );
}
