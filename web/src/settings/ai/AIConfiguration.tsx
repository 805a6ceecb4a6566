// The AI configuration form: the saved and active providers, the provider
// choice with its fields, the actions, the test result and the questions
// before a change.
import { Bot } from 'lucide-react';
import { useMemo } from 'react';
import { ComboBox, type ComboOption } from '../../ui/ComboBox';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Icon } from '../../ui/icons';
import { GATEWAY_ID, PROVIDERS, providerInfo, providerName, providerOrder } from './catalog';
import { CONFIRMS, type ConfirmedAction } from './confirms';
import { SectionError } from './fields';
import { MaxTablesField } from './MaxTablesField';
import { ProviderFields } from './ProviderFields';
import type { AISettingsView } from './rules';
import { TestResultView } from './TestResultView';
import { useAIConfiguration } from './useAIConfiguration';

interface ConfigurationProps {
  settings: AISettingsView;
  readSettings(): Promise<AISettingsView>;
  refreshRuntime(): Promise<void>;
}

const PROVIDER_OPTIONS: ComboOption[] = [
  { value: '', label: 'Not configured' },
  { value: GATEWAY_ID, label: 'Zevrin AI Gateway' },
  ...PROVIDERS.map((p) => ({ value: p.id, label: p.name })),
];

export function AIConfiguration({ settings, readSettings, refreshRuntime }: ConfigurationProps) {
  const c = useAIConfiguration(settings, readSettings, refreshRuntime);
  const { selected, busy, message, confirming } = c;
  const info = providerInfo(selected);
  const savedIds = useMemo(() => Object.keys(settings.providers).sort((a, b) => providerOrder(a) - providerOrder(b)), [settings.providers]);
  const activeId = settings.provider;

  return (
    <div className="zdb-form zdb-ai" data-testid="ai-configuration">
      {activeId || savedIds.length ? (
        <ProviderStatus activeId={activeId} model={settings.model} savedIds={savedIds} busy={busy !== null} onActivate={(id) => void c.activateSaved(id)} />
      ) : null}

      <div className="zdb-field">
        <span>Provider</span>
        <ComboBox label="Provider" value={selected} options={PROVIDER_OPTIONS} keepOrder onChange={c.switchTo} />
      </div>

      {selected === GATEWAY_ID ? (
        <div className="zdb-info" data-testid="gateway-card">
          <strong>Coming soon</strong>
          <p>ZevrinAI through Zevrin's managed gateway, with no provider API keys to manage. Not available yet, so there is nothing to configure here.</p>
        </div>
      ) : null}

      {info ? (
        <ProviderFields
          provider={selected}
          form={c.form}
          secretsDisabled={!settings.hasSecretStore}
          revealed={c.revealed}
          discovery={c.discovery}
          bedrock={c.bedrock}
          onChange={c.change}
          onShow={() => c.setConfirming('reveal')}
          onHide={c.hideRevealed}
          onRetryDiscovery={c.retryDiscovery}
          onRetryBedrock={c.retryBedrock}
        />
      ) : null}

      {message?.kind === 'error' ? <SectionError message={message.text} copy={message.copy} /> : null}
      {message?.kind === 'success' ? (
        <p role="status" className="zdb-success" data-testid="ai-saved">
          {message.text}
        </p>
      ) : null}

      {info ? (
        <div className="zdb-actions zdb-actions-start">
          <button type="button" className="zdb-primary" disabled={busy !== null} onClick={() => void c.save()}>
            {busy === 'save' ? 'Saving...' : 'Save & Activate'}
          </button>
          <button type="button" disabled={busy !== null} onClick={() => void c.runTest()}>
            {busy === 'test' ? 'Testing...' : 'Test connection'}
          </button>
          {activeId && !c.lastSaveFailed ? <AskButton label="Disable AI" what="disable" busy={busy !== null} onAsk={c.ask} /> : null}
          {settings.providers[selected] ? <AskButton label="Clear AI settings" what="clearProvider" danger busy={busy !== null} onAsk={c.ask} /> : null}
        </div>
      ) : selected === '' ? (
        <div className="zdb-actions zdb-actions-start">
          {activeId ? <AskButton label="Deactivate AI" what="disable" busy={busy !== null} onAsk={c.ask} /> : null}
          {savedIds.length ? <AskButton label="Clear all AI settings" what="clearAll" danger busy={busy !== null} onAsk={c.ask} /> : null}
        </div>
      ) : null}

      {c.test ? <TestResultView result={c.test.result} failure={c.test.failure} /> : null}

      <MaxTablesField settings={settings} />

      {confirming === 'reveal' ? (
        <ConfirmDialog
          title="Show saved credentials?"
          text={`The saved credentials for ${providerName(selected)} (API key, cloud credentials, and custom headers) will be shown on screen.`}
          explanation="Anyone who can see this screen can read the key. It hides again after 30 seconds, or when you press Hide."
          confirmLabel="Show"
          onConfirm={() => void c.showSecrets()}
          onCancel={() => c.setConfirming(null)}
        />
      ) : null}
      {confirming && confirming !== 'reveal' ? (
        <ConfirmDialog
          {...CONFIRMS[confirming](providerName(confirming === 'disable' ? activeId : selected))}
          onConfirm={() => void c.confirmed[confirming]()}
          onCancel={() => c.setConfirming(null)}
        />
      ) : null}
    </div>
  );
}

function AskButton({ label, what, danger, busy, onAsk }: { label: string; what: ConfirmedAction; danger?: boolean; busy: boolean; onAsk(what: ConfirmedAction): void }) {
  return (
    <button type="button" className={danger ? 'zdb-danger' : undefined} disabled={busy} onClick={() => onAsk(what)}>
      {label}
    </button>
  );
}

interface StatusProps {
  activeId: string | null;
  model: string | null;
  savedIds: string[];
  busy: boolean;
  onActivate(id: string): void;
}

// Which provider is active, and the saved ones a click activates.
function ProviderStatus({ activeId, model, savedIds, busy, onActivate }: StatusProps) {
  return (
    <div className="zdb-info" data-testid="ai-status">
      <strong>Active provider</strong>
      {activeId ? (
        <p className="zdb-ai-active">
          <Icon icon={Bot} /> <span>{providerName(activeId)}</span>
          {model ? <span className="zdb-muted"> · {model}</span> : null}
        </p>
      ) : (
        <>
          <p>No provider active</p>
          <p className="zdb-muted">Click a saved provider below to activate it, or set up a new one and choose Save &amp; Activate.</p>
        </>
      )}
      {savedIds.length ? (
        <>
          <strong>Saved providers</strong>
          <div className="zdb-actions zdb-actions-start" role="group" aria-label="Saved providers">
            {savedIds.map((id) => (
              <button key={id} type="button" aria-pressed={id === activeId} className={id === activeId ? 'zdb-primary' : undefined} disabled={busy} onClick={() => onActivate(id)}>
                {providerName(id)}
              </button>
            ))}
          </div>
        </>
      ) : null}
    </div>
  );
}
