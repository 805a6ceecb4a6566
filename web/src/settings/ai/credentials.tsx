// The API key field and the Bedrock and Vertex credential editors.
import { SecretInput, StoredBox, Tabs } from './fields';
import {
  accessKeyHint,
  awsEditing,
  DEFAULT_AWS,
  DEFAULT_VERTEX,
  isTemporaryKey,
  secretKeyHint,
  storedKeyUsable,
  vertexEditing,
  type AwsCredentials,
  type AwsTab,
  type ProviderForm,
  type VertexCredentials,
  type VertexTab,
} from './rules';

interface FieldProps {
  form: ProviderForm;
  disabled: boolean;
  onChange(patch: Partial<ProviderForm>): void;
  onShow(): void;
}

export function ApiKeyField({ form, disabled, required, revealed, onChange, onShow, onHide }: FieldProps & { required: boolean; revealed: string | null; onHide(): void }) {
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

const AWS_TABS: { id: AwsTab; label: string }[] = [
  { id: 'default', label: 'Default chain' },
  { id: 'profile', label: 'Profile' },
  { id: 'keys', label: 'Access keys' },
  { id: 'bearer', label: 'Bearer token' },
];

export function AwsCredentialsField({ form, disabled, onChange, onShow }: FieldProps) {
  if (!awsEditing(form)) {
    return (
      <StoredBox title="AWS Credentials Configured" testId="aws-stored">
        <button type="button" disabled={disabled} onClick={onShow}>
          Show
        </button>
        <button type="button" disabled={disabled} onClick={() => onChange({ aws: { ...DEFAULT_AWS } })}>
          Reset
        </button>
      </StoredBox>
    );
  }
  const aws = form.aws ?? DEFAULT_AWS;
  const set = (patch: Partial<AwsCredentials>) => onChange({ aws: { ...aws, ...patch } });
  const keyHint = accessKeyHint(aws.accessKeyId);
  const secretHint = secretKeyHint(aws.secretAccessKey);
  const temporary = isTemporaryKey(aws.accessKeyId);
  return (
    <fieldset className="zdb-fieldset-plain" data-testid="aws-editor">
      <legend>AWS Credentials</legend>
      <Tabs label="AWS credential source" tabs={AWS_TABS} value={aws.tab} disabled={disabled} onChange={(tab) => set({ tab })} />
      {aws.tab === 'default' ? (
        <p className="zdb-muted">
          Use the AWS SDK default credential chain: environment variables (<code>AWS_ACCESS_KEY_ID</code>, <code>AWS_PROFILE</code>, etc.), shared
          <code>~/.aws/credentials</code>, or EC2/ECS instance role. No credentials are stored in the keychain.
        </p>
      ) : aws.tab === 'profile' ? (
        <label className="zdb-field">
          <span>Profile name</span>
          <input placeholder="default" autoComplete="off" spellCheck={false} disabled={disabled} value={aws.profile} onChange={(e) => set({ profile: e.target.value })} />
          <small className="zdb-muted">
            Named profile from <code>~/.aws/credentials</code> or <code>~/.aws/config</code>
          </small>
        </label>
      ) : aws.tab === 'keys' ? (
        <>
          <label className="zdb-field">
            <span>AWS Access Key ID</span>
            <input maxLength={20} autoComplete="off" spellCheck={false} disabled={disabled} value={aws.accessKeyId} onChange={(e) => set({ accessKeyId: e.target.value })} />
            {keyHint ? (
              <small className="zdb-muted" data-testid="access-key-hint">
                {keyHint}
              </small>
            ) : null}
          </label>
          <label className="zdb-field">
            <span>AWS Secret Access Key</span>
            <SecretInput maxLength={40} disabled={disabled} value={aws.secretAccessKey} onChange={(e) => set({ secretAccessKey: e.target.value })} />
            {secretHint ? (
              <small className="zdb-muted" data-testid="secret-key-hint">
                {secretHint}
              </small>
            ) : null}
          </label>
          <label className="zdb-field">
            <span>Session token {temporary ? <span aria-hidden="true">*</span> : <span className="zdb-muted">(optional)</span>}</span>
            <SecretInput disabled={disabled} value={aws.sessionToken} onChange={(e) => set({ sessionToken: e.target.value })} />
          </label>
        </>
      ) : (
        <label className="zdb-field">
          <span>Bedrock API key (bearer token)</span>
          <SecretInput placeholder="Paste the Bedrock API key" disabled={disabled} value={aws.bearerToken} onChange={(e) => set({ bearerToken: e.target.value })} />
          <small className="zdb-muted">
            Sent as HTTP bearer auth instead of SigV4 signing. Stored in the keychain. Leave empty and set <code>AWS_BEARER_TOKEN_BEDROCK</code> to use the env var instead.
          </small>
        </label>
      )}
    </fieldset>
  );
}

const VERTEX_TABS: { id: VertexTab; label: string }[] = [
  { id: 'apikey', label: 'API key' },
  { id: 'json', label: 'Service account JSON' },
];

export function VertexAuthField({ form, disabled, onChange, onShow }: FieldProps) {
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
        <StoredBox title="Vertex Credentials Configured" testId="vertex-stored">
          <button type="button" disabled={disabled} onClick={onShow}>
            Show
          </button>
          <button type="button" disabled={disabled} onClick={() => onChange({ vertex: { ...DEFAULT_VERTEX } })}>
            Reset
          </button>
        </StoredBox>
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
