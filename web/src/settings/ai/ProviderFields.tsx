// One provider's fields: endpoint, API key, region and inference profile,
// model (with the lists the section read), cloud credentials and headers.
import { ComboBox, type ComboOption } from '../../ui/ComboBox';
import { bedrockProfile, BEDROCK_PROFILES, LOCAL_PRESETS, offeredRegions, providerInfo } from './catalog';
import { ApiKeyField } from './ApiKeyField';
import { AwsCredentialsField } from './AwsCredentialsField';
import { CopyButton } from './fields';
import { HeadersEditor } from './HeadersEditor';
import { chooseProfile, type ProviderForm } from './rules';
import type { BedrockModels, Discovery } from './useModels';
import type { Revealed } from './useReveal';
import { VertexAuthField } from './VertexAuthField';

interface ProviderFieldsProps {
  provider: string;
  form: ProviderForm;
  secretsDisabled: boolean;
  revealed: Revealed | null;
  discovery: Discovery;
  bedrock: BedrockModels;
  onChange(patch: Partial<ProviderForm>): void;
  onShow(): void;
  onHide(): void;
  onRetryDiscovery(): void;
  onRetryBedrock(): void;
}

export function ProviderFields({ provider, form, secretsDisabled, revealed, discovery, bedrock, onChange, onShow, onHide, onRetryDiscovery, onRetryBedrock }: ProviderFieldsProps) {
  const info = providerInfo(provider)!;
  const regions = offeredRegions(provider, form.profile);
  const profile = bedrockProfile(form.profile);

  let modelOptions: ComboOption[];
  let modelPlaceholder = 'Select or type a model';
  if (provider === 'aws-bedrock' && bedrock.models.length) {
    modelOptions = bedrock.models.map((m) => ({ value: m.id, label: m.id, group: m.provider || undefined }));
  } else if (provider === 'custom') {
    modelOptions = discovery.models.map((m) => ({ value: m, label: m }));
    modelPlaceholder = discovery.models.length ? 'Pick a model or type one' : 'Fetch models or type one, e.g. mistral-7b-instruct';
  } else {
    modelOptions = info.models.map((m) => ({ value: m, label: m }));
  }

  const keyShown = info.apiKey !== 'none' && !(provider === 'custom' && form.keyless);
  return (
    <>
      {info.hint ? <p className="zdb-muted">{info.hint}</p> : null}

      {provider === 'custom' ? (
        <>
          <div className="zdb-actions zdb-actions-start" role="group" aria-label="Local presets">
            {LOCAL_PRESETS.map((p) => (
              <button key={p.label} type="button" onClick={() => onChange({ baseUrl: p.url })}>
                {p.label}
              </button>
            ))}
          </div>
          <label className="zdb-switch">
            <input type="checkbox" role="switch" checked={form.keyless} onChange={(e) => onChange({ keyless: e.target.checked, apiKey: '' })} />
            Keyless mode <span className="zdb-muted">(no API key required)</span>
          </label>
        </>
      ) : null}

      {info.baseUrl !== 'none' ? (
        <label className="zdb-field">
          <span>Base URL{info.baseUrl === 'required' ? <span aria-hidden="true"> *</span> : null}</span>
          <input
            aria-label="Base URL"
            placeholder={info.baseUrlPlaceholder}
            autoComplete="off"
            spellCheck={false}
            value={form.baseUrl}
            onChange={(e) => onChange({ baseUrl: e.target.value })}
          />
        </label>
      ) : null}

      {keyShown ? (
        <ApiKeyField
          form={form}
          disabled={secretsDisabled}
          required={info.apiKey === 'required'}
          revealed={revealed?.apiKey ?? null}
          onChange={onChange}
          onShow={onShow}
          onHide={onHide}
        />
      ) : null}

      {provider === 'aws-bedrock' ? (
        <>
          <div className="zdb-field">
            <span>Inference profile (optional)</span>
            <ComboBox
              label="Inference profile (optional)"
              value={form.profile}
              keepOrder
              options={BEDROCK_PROFILES.map((p) => ({ value: p.prefix, label: p.label }))}
              onChange={(prefix) => onChange(chooseProfile(form, prefix))}
            />
            <small className="zdb-muted">
              Global region uses the foundation model ID as-is in your selected AWS region (no <code>us.</code>/<code>eu.</code> prefix). Geographic profiles prepend that prefix
              for cross-region inference.
            </small>
          </div>
        </>
      ) : null}

      {info.region ? (
        <div className="zdb-field">
          <span>
            {info.region.label}
            <span aria-hidden="true"> *</span>
          </span>
          <ComboBox
            label={info.region.label}
            value={form.region}
            freeText
            keepOrder
            placeholder={info.region.placeholder}
            options={regions.map((r) => ({ value: r.code, label: `${r.code} - ${r.name}` }))}
            onChange={(region) => onChange({ region })}
          />
          {provider === 'aws-bedrock' ? <small className="zdb-muted">AWS Region limited to datacenters for {profile.label}.</small> : null}
        </div>
      ) : null}

      <div className="zdb-field">
        <span>
          Model
          {provider === 'aws-bedrock' && bedrock.state === 'loading' ? <span className="zdb-muted"> Loading from AWS...</span> : null}
          {provider === 'custom' && discovery.state === 'failed' ? (
            <span className="zdb-warning" data-testid="discovery-failed">
              {' '}
              Could not fetch models{' '}
              <button type="button" onClick={onRetryDiscovery}>
                Retry
              </button>
            </span>
          ) : null}
        </span>
        <ComboBox label="Model" value={form.model} freeText options={modelOptions} placeholder={modelPlaceholder} onChange={(model) => onChange({ model })} />
        {provider === 'custom' && discovery.state === 'empty' ? <small className="zdb-muted">The server reported no models.</small> : null}
        {provider === 'aws-bedrock' && form.profile && form.model.trim() ? (
          <small className="zdb-muted">
            Effective model ID: <code>{form.model.startsWith(form.profile) ? form.model : form.profile + form.model}</code>
          </small>
        ) : null}
        {provider === 'aws-bedrock' ? <BedrockNotes bedrock={bedrock} onRetry={onRetryBedrock} /> : null}
      </div>

      {provider === 'aws-bedrock' ? <AwsCredentialsField form={form} disabled={secretsDisabled} onChange={onChange} onShow={onShow} /> : null}
      {provider === 'vertex-ai' ? <VertexAuthField form={form} disabled={secretsDisabled} onChange={onChange} onShow={onShow} /> : null}

      <HeadersEditor form={form} revealed={revealed?.headers ?? null} disabled={secretsDisabled} onChange={onChange} onShow={onShow} onHide={onHide} />
    </>
  );
}

function BedrockNotes({ bedrock, onRetry }: { bedrock: BedrockModels; onRetry(): void }) {
  if (bedrock.state === 'no-region') return <small className="zdb-warning">Choose a region first.</small>;
  if (bedrock.state === 'empty') return <small className="zdb-warning">AWS returned no text models for {bedrock.region}. Check the region.</small>;
  if (bedrock.state !== 'failed') return null;
  const text = `Region ${bedrock.region} did not respond: ${bedrock.error}`;
  return (
    <div className="zdb-error" role="alert">
      <span>{text}</span>
      <CopyButton text={text} label="Copy error" />
      <button type="button" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}
