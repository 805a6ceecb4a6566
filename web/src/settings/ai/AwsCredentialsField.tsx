// The Bedrock credential editor: default chain, profile, access keys or bearer token.
import { SecretInput, StoredCredentials, Tabs, type CredentialFieldProps } from './fields';
import { accessKeyHint, awsEditing, DEFAULT_AWS, isTemporaryKey, secretKeyHint, type AwsCredentials, type AwsTab } from './rules';

const AWS_TABS: { id: AwsTab; label: string }[] = [
  { id: 'default', label: 'Default chain' },
  { id: 'profile', label: 'Profile' },
  { id: 'keys', label: 'Access keys' },
  { id: 'bearer', label: 'Bearer token' },
];

export function AwsCredentialsField({ form, disabled, onChange, onShow }: CredentialFieldProps) {
  if (!awsEditing(form)) {
    return <StoredCredentials title="AWS Credentials Configured" testId="aws-stored" disabled={disabled} onShow={onShow} onReset={() => onChange({ aws: { ...DEFAULT_AWS } })} />;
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
