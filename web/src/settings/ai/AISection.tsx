// The "AI" settings section: which provider the assistant uses, its model,
// endpoint and credentials. Typed and revealed secrets live only in this
// component's state: typed ones are wiped after a save and when the section
// closes (a switch keeps each provider's typed form), revealed ones also on a
// switch.
import { Bot } from 'lucide-react';
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ensureAppAccess, retryWithAppSession } from '../../api/client';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { useLoad } from '../../ui/useLoad';
import type { AIModelsAnswer, BedrockModelsAnswer } from '../../api/types';
import { useAppStore } from '../../stores/app';
import { useConfirmSkipStore, type SkipFlag } from '../../stores/confirmSkip';
import { useConnectionStore } from '../../stores/connection';
import { useLockStore } from '../../stores/lock';
import { ComboBox, type ComboOption } from '../../ui/ComboBox';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Icon } from '../../ui/icons';
import { DismissContext } from '../../ui/NumericField';
import { ServerModeBox } from '../ServerModeBox';
import { bedrockProfile, BEDROCK_PROFILES, GATEWAY_ID, LOCAL_PRESETS, offeredRegions, PROVIDERS, providerInfo, providerName, providerOrder } from './catalog';
import { ApiKeyField, AwsCredentialsField, VertexAuthField } from './credentials';
import { CopyButton, SectionError } from './fields';
import { HeadersEditor } from './HeadersEditor';
import {
  activateWithRollBack,
  awsCredentialText,
  awsEditing,
  awsFromCredentialText,
  chooseProfile,
  DEFAULT_AWS,
  emptyForm,
  formFromSaved,
  maxTablesCommit,
  readAISettings,
  readRuntimeStatus,
  readTestResult,
  reloadOrRollBack,
  saveBody,
  saveProblem,
  testBody,
  testIdentity,
  withoutSecrets,
  type ActivationCalls,
  type AISettingsView,
  type HeaderRow,
  type ProviderForm,
  type RuntimeStatus,
  type TestResult,
} from './rules';
import { TestResultView } from './TestResultView';
import { AI_CHANGED_EVENT } from '../../ai/queryContext';
import './ai.css';

export const REVEAL_MS = 30_000;
export const TEST_RESULT_MS = 20_000;
export const DEBOUNCE_MS = 500;
export const FLASH_MS = 3000;

// Where API keys end up, named after the key store this run uses.
export function introText(keychain: string | null): string {
  const where =
    keychain === 'file'
      ? 'API keys are stored encrypted, under a key kept in a file in the data folder (ZEVRINDB_KEYCHAIN=file),'
      : 'API keys are stored in your OS keychain';
  return `Configure an AI provider for AI-assisted features. ${where} and never written to disk in plaintext.`;
}

// Writes need the app session outside a database session; each carries a
// freshly minted approval token (the operation mints it).
function write<T>(operation: () => Promise<T>): Promise<T> {
  return ensureAppAccess().then(() => retryWithAppSession(operation));
}

const calls: ActivationCalls = {
  activate: (provider) => write(() => api.saveAISettings({ provider, activate_only: true })),
  reload: () => write(() => api.reloadAI()),
};

// Credential editors a reveal opened close again unless the user changed them.
function withoutRevealed(form: ProviderForm, shown: Revealed | null): ProviderForm {
  if (!shown) return form;
  return {
    ...form,
    aws: shown.openedAws && form.aws === shown.openedAws ? null : form.aws,
    vertex: shown.openedVertex && form.vertex === shown.openedVertex ? null : form.vertex,
  };
}

function announceChange() {
  window.dispatchEvent(new Event(AI_CHANGED_EVENT));
}

interface Revealed {
  apiKey: string | null;
  headers: HeaderRow[] | null;
  // Credential editors the reveal opened, closed again on hide unless changed.
  openedAws: ProviderForm['aws'];
  openedVertex: ProviderForm['vertex'];
}

type Confirming = 'disable' | 'clearProvider' | 'clearAll' | 'reveal' | null;

interface Confirmation {
  title: string;
  text?: ReactNode;
  item?: string;
  explanation: string;
  confirmLabel: string;
  skipFlag: SkipFlag;
}

// The questions before turning AI off or deleting saved configurations.
const CONFIRMS: Record<'disable' | 'clearProvider' | 'clearAll', (name: string) => Confirmation> = {
  disable: (name) => ({
    title: 'Disable AI?',
    text: (
      <>
        Disable <strong>{name}</strong>?
      </>
    ),
    explanation: 'The AI assistant turns off. Saved provider configurations and API keys in the keychain are kept - re-enable later by picking a provider again.',
    confirmLabel: 'Disable',
    skipFlag: 'skipDisableAI',
  }),
  clearProvider: (name) => ({
    title: 'Clear AI settings?',
    item: name,
    explanation: "This provider's saved configuration is removed and its secrets are deleted from the keychain. Other saved providers are kept.",
    confirmLabel: 'Clear',
    skipFlag: 'skipClearProviderAI',
  }),
  clearAll: () => ({
    title: 'Clear all AI settings?',
    item: 'all saved AI providers',
    explanation:
      'Every saved provider configuration is removed and all related secrets are deleted from the keychain. AI panel preferences (Autonomous toggle, max tables) are kept.',
    confirmLabel: 'Clear all',
    skipFlag: 'skipClearAllAI',
  }),
};
type Message = { kind: 'error'; text: string; copy?: boolean } | { kind: 'success'; text: string } | null;

interface TestState {
  identity: string;
  result: TestResult | null;
  failure: string | null;
}

interface Discovery {
  models: string[];
  state: 'idle' | 'loading' | 'failed' | 'empty' | 'done';
}

interface BedrockModels {
  models: { id: string; provider: string }[];
  state: 'idle' | 'loading' | 'failed' | 'empty' | 'done' | 'no-region';
  region: string;
  error: string;
}

function readBedrockModels(answer: BedrockModelsAnswer | undefined): { id: string; provider: string }[] {
  return (answer?.models ?? []).map((m) => ({ id: m.id, provider: m.provider ?? '' }));
}

function readModelIds(answer: AIModelsAnswer | undefined): string[] {
  return answer?.models ?? [];
}

export function AISection() {
  const standalone = useAppStore((s) => s.standalone);
  const withSession = useConnectionStore((s) => s.session !== null);
  const sessionTag = useConnectionStore((s) => s.session?.connectionTag ?? null);
  const [runtime, setRuntime] = useState<RuntimeStatus>({ enabled: false, provider: '', model: '' });
  const intro = introText(useLockStore((s) => s.keychain));

  // Each load (at first and when the session changes) builds the forms afresh.
  const load = useLoad(() => (withSession ? api.loadAISettings() : api.loadPublicAISettings()).then(readAISettings), [withSession, sessionTag], {
    enabled: standalone,
  });
  const settings = load.data ?? null;
  const loadError = load.error === undefined ? null : errorMessage(load.error, 'Could not load AI settings');
  const { setData } = load;
  const readSettings = useCallback(async () => {
    const view = readAISettings(await (withSession ? api.loadAISettings() : api.loadPublicAISettings()));
    setData(view);
    return view;
  }, [withSession, setData]);

  const refreshRuntime = useCallback(async () => {
    try {
      setRuntime(readRuntimeStatus(await api.aiProviders()));
    } catch {
      setRuntime({ enabled: false, provider: '', model: '' });
    }
  }, []);

  useEffect(() => {
    void refreshRuntime();
  }, [standalone, withSession, sessionTag, refreshRuntime]);

  const active = runtime.enabled ? (
    <p>
      AI is active: {runtime.provider} / {runtime.model}
    </p>
  ) : null;

  if (!standalone) {
    return (
      <ServerModeBox label="AI" text="ZevrinDB is currently running in server mode. ZevrinAI is configured on the Zevrin Gateway.">
        {active}
      </ServerModeBox>
    );
  }
  if (settings && runtime.enabled && !settings.provider) {
    return (
      <section aria-label="AI">
        <h3>AI</h3>
        <p className="zdb-muted">{intro}</p>
        <div className="zdb-info" role="note" data-testid="ai-environment-box">
          <strong>Managed by environment</strong>
          {active}
          <p>
            Configured via environment variables. Update the server's env (e.g.<code>ZEVRINDB_AI_PROVIDER</code> / <code>ZEVRINDB_AI_API_KEY</code>) and
            restart to change.
          </p>
        </div>
      </section>
    );
  }
  return (
    <section aria-label="AI" data-testid="ai-section">
      <h3>AI</h3>
      <p className="zdb-muted">{intro}</p>
      {loadError ? <SectionError message={loadError} /> : null}
      {settings ? <AIConfiguration key={load.generation} settings={settings} readSettings={readSettings} refreshRuntime={refreshRuntime} /> : null}
    </section>
  );
}

interface ConfigurationProps {
  settings: AISettingsView;
  readSettings(): Promise<AISettingsView>;
  refreshRuntime(): Promise<void>;
}

function savedForms(view: AISettingsView): Record<string, ProviderForm> {
  const forms: Record<string, ProviderForm> = {};
  for (const [id, saved] of Object.entries(view.providers)) forms[id] = formFromSaved(id, saved);
  return forms;
}

function AIConfiguration({ settings, readSettings, refreshRuntime }: ConfigurationProps) {
  // Form states of the providers not shown; the shown one is `form`.
  const forms = useRef<Record<string, ProviderForm>>(savedForms(settings));
  const [selected, setSelected] = useState<string>(settings.provider ?? '');
  const [form, setForm] = useState<ProviderForm>(() => forms.current[settings.provider ?? ''] ?? emptyForm(settings.provider ?? ''));
  const [revealed, setRevealed] = useState<Revealed | null>(null);
  const revealTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [message, setMessage] = useState<Message>(null);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [busy, setBusy] = useState<'save' | 'test' | 'other' | null>(null);
  const [lastSaveFailed, setLastSaveFailed] = useState(false);
  const [confirming, setConfirming] = useState<Confirming>(null);
  const [test, setTest] = useState<TestState | null>(null);
  const [discovery, setDiscovery] = useState<Discovery>({ models: [], state: 'idle' });
  const discoverySeq = useRef(0);
  const [retryDiscovery, setRetryDiscovery] = useState(0);
  const [bedrock, setBedrock] = useState<BedrockModels>({ models: [], state: 'idle', region: '', error: '' });
  const bedrockSeq = useRef(0);
  const [retryBedrock, setRetryBedrock] = useState(0);
  const skip = useConfirmSkipStore();

  const info = providerInfo(selected);
  const secretsDisabled = !settings.hasSecretStore;
  const identity = testIdentity(selected, form);
  const formRef = useRef(form);
  formRef.current = form;
  const identityRef = useRef(identity);
  identityRef.current = identity;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const mounted = useRef(true);

  // Typed and revealed secrets go with the component's state when the
  // section closes; the reveal timer must not outlive it.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (revealTimer.current) clearTimeout(revealTimer.current);
      if (messageTimer.current) clearTimeout(messageTimer.current);
    };
  }, []);

  const flash = (text: string) => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
    setMessage({ kind: 'success', text });
    messageTimer.current = setTimeout(() => setMessage(null), FLASH_MS);
  };
  const fail = (text: string, copy = false) => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
    setMessage({ kind: 'error', text, copy });
  };

  const revealedRef = useRef(revealed);
  revealedRef.current = revealed;
  const hideRevealed = useCallback(() => {
    if (revealTimer.current) clearTimeout(revealTimer.current);
    revealTimer.current = null;
    const shown = revealedRef.current;
    if (shown) setForm((f) => withoutRevealed(f, shown));
    setRevealed(null);
  }, []);

  const change = (patch: Partial<ProviderForm>) => setForm((f) => ({ ...f, ...patch }));

  // ---- switching providers ---------------------------------------------------

  const showProvider = (id: string, next?: Record<string, ProviderForm>) => {
    if (revealTimer.current) clearTimeout(revealTimer.current);
    revealTimer.current = null;
    setRevealed(null);
    setMessage(null);
    setTest(null);
    setDiscovery({ models: [], state: 'idle' });
    setBedrock({ models: [], state: 'idle', region: '', error: '' });
    if (next) forms.current = next;
    const known = id && id !== GATEWAY_ID ? forms.current[id] : undefined;
    setForm(known ?? emptyForm(id === GATEWAY_ID ? '' : id));
    setSelected(id);
  };

  const switchTo = (id: string) => {
    if (id === selected) return;
    if (selected && selected !== GATEWAY_ID) forms.current[selected] = withoutRevealed(formRef.current, revealedRef.current);
    showProvider(id);
  };

  // Reads the settings again and rebuilds every form from what is stored.
  const reloadForms = async (keep: string) => {
    const view = await readSettings();
    showProvider(keep, savedForms(view));
    return view;
  };

  // ---- the test result belongs to the values it was made with -------------

  useEffect(() => {
    if (test && test.identity !== identity) setTest(null);
  }, [identity, test]);

  useEffect(() => {
    if (!test) return;
    const timer = setTimeout(() => setTest(null), TEST_RESULT_MS);
    return () => clearTimeout(timer);
  }, [test]);

  // ---- custom model discovery ---------------------------------------------------

  useEffect(() => {
    const baseUrl = form.baseUrl.trim();
    if (selected !== 'custom' || !baseUrl) {
      discoverySeq.current++;
      setDiscovery({ models: [], state: 'idle' });
      return;
    }
    const seq = ++discoverySeq.current;
    const apiKey = form.apiKey.trim();
    const keyless = form.keyless;
    const timer = setTimeout(() => {
      setDiscovery((d) => ({ ...d, state: 'loading' }));
      const body: { provider: string; base_url: string; api_key?: string; keyless: boolean } = { provider: 'custom', base_url: baseUrl, keyless };
      if (apiKey) body.api_key = apiKey;
      write(() => api.discoverAIModels(body)).then(
        (answer) => {
          if (seq !== discoverySeq.current) return;
          const models = readModelIds(answer);
          setDiscovery({ models, state: models.length ? 'done' : 'empty' });
          if (models.length) setForm((f) => (f.model.trim() ? f : { ...f, model: models[0] }));
        },
        () => {
          if (seq === discoverySeq.current) setDiscovery({ models: [], state: 'failed' });
        },
      );
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [selected, form.baseUrl, form.apiKey, form.keyless, retryDiscovery]);

  // ---- Bedrock models of the region -----------------------------------------------

  useEffect(() => {
    if (selected !== 'aws-bedrock') return;
    const region = form.region.trim();
    const seq = ++bedrockSeq.current;
    const timer = setTimeout(() => {
      if (!region) {
        setBedrock({ models: [], state: 'no-region', region, error: '' });
        return;
      }
      setBedrock((b) => ({ ...b, state: 'loading', region }));
      const current = formRef.current;
      const credentials = awsEditing(current) ? awsCredentialText(current.aws ?? DEFAULT_AWS, 'probe') : undefined;
      write(() => api.listBedrockModels(region, credentials)).then(
        (answer) => {
          if (seq !== bedrockSeq.current) return;
          const models = readBedrockModels(answer);
          setBedrock({ models, state: models.length ? 'done' : 'empty', region, error: '' });
        },
        (err) => {
          if (seq === bedrockSeq.current) setBedrock({ models: [], state: 'failed', region, error: errorMessage(err, 'Could not load models from AWS') });
        },
      );
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [selected, form.region, retryBedrock]);

  // ---- actions -----------------------------------------------------------------

  const save = async () => {
    if (!info) return;
    const problem = saveProblem(selected, form);
    if (problem) {
      fail(problem);
      return;
    }
    setBusy('save');
    setMessage(null);
    const previous = settings.provider;
    try {
      await write(() => api.saveAISettings(saveBody(selected, form)));
    } catch (err) {
      setBusy(null);
      setLastSaveFailed(true);
      fail(errorMessage(err, 'Failed to save'), true);
      return;
    }
    const problemAfter = await reloadOrRollBack(calls, previous);
    try {
      await reloadForms(selected);
    } catch {
      // the form stays as it is; its secrets are wiped below
      setForm((f) => withoutSecrets({ ...f, apiKeyCleared: false, aws: null, vertex: null, headersOpen: false, headersReset: false, headersEdited: false }));
    }
    await refreshRuntime();
    setBusy(null);
    announceChange();
    if (problemAfter) {
      setLastSaveFailed(true);
      fail(problemAfter, true);
      return;
    }
    setLastSaveFailed(false);
    flash('Saved & activated!');
  };

  const activateSaved = async (id: string) => {
    switchTo(id);
    if (id === settings.provider) return;
    setBusy('other');
    const problem = await activateWithRollBack(calls, id, settings.provider);
    try {
      await reloadForms(id);
    } catch {
      // keep what is shown
    }
    await refreshRuntime();
    setBusy(null);
    if (problem) {
      fail(problem, true);
      return;
    }
    announceChange();
    flash('Saved & activated!');
  };

  const runTest = async () => {
    const asked = identityRef.current;
    setBusy('test');
    setTest(null);
    try {
      const result = readTestResult(await write(() => api.testAIConnection(testBody(selected, form))));
      if (identityRef.current === asked) setTest({ identity: asked, result, failure: null });
    } catch (err) {
      if (identityRef.current === asked) setTest({ identity: asked, result: null, failure: errorMessage(err, 'Request failed') });
    } finally {
      setBusy(null);
    }
  };

  const reveal = async () => {
    setConfirming(null);
    const id = selected;
    try {
      const answer = await write(() => api.revealAISecrets(id));
      // A section closed or moved on meanwhile shows nothing.
      if (!mounted.current || id !== selectedRef.current) return;
      const apiKey = answer?.api_key ?? null;
      const credentials = answer?.credentials ?? null;
      const headers = answer?.custom_headers?.map((h) => ({ key: h.key ?? '', value: h.value ?? '' })) ?? null;
      let openedAws: ProviderForm['aws'] = null;
      let openedVertex: ProviderForm['vertex'] = null;
      if (id === 'aws-bedrock' && (apiKey ?? credentials)) openedAws = awsFromCredentialText((apiKey ?? credentials) as string);
      if (id === 'vertex-ai') {
        if (credentials) openedVertex = { tab: 'json', apiKey: '', json: credentials };
        else if (apiKey) openedVertex = { tab: 'apikey', apiKey, json: '' };
      }
      if (openedAws || openedVertex) setForm((f) => ({ ...f, aws: openedAws ?? f.aws, vertex: openedVertex ?? f.vertex }));
      setRevealed({ apiKey, headers, openedAws, openedVertex });
      if (revealTimer.current) clearTimeout(revealTimer.current);
      revealTimer.current = setTimeout(hideRevealed, REVEAL_MS);
    } catch (err) {
      fail(errorMessage(err, 'Could not reveal the key'));
    }
  };

  // A confirmed change: once it is made, the runtime status is read again and
  // the app told; a failure shows its text.
  const confirmedChange = async (change: () => Promise<void>, done?: () => void) => {
    setConfirming(null);
    setBusy('other');
    try {
      await change();
      await refreshRuntime();
      announceChange();
      done?.();
    } catch (err) {
      fail(errorMessage(err, 'Failed to save'), true);
    } finally {
      setBusy(null);
    }
  };

  const disable = () =>
    confirmedChange(
      async () => {
        await write(() => api.disableAI());
        await reloadForms('');
      },
      () => flash('Saved'),
    );

  const clearProvider = () => {
    const id = selected;
    return confirmedChange(async () => {
      await write(() => api.clearAIProviderSettings(id));
      const next = savedForms(await readSettings());
      delete next[id];
      showProvider(id, next);
    });
  };

  const clearAll = () =>
    confirmedChange(async () => {
      await write(() => api.clearAllAISettings());
      await readSettings();
      showProvider('', {});
    });

  const ask = (what: Exclude<Confirming, 'reveal' | null>, run: () => void) => {
    if (skip[CONFIRMS[what]('').skipFlag]) run();
    else setConfirming(what);
  };

  // ---- view ---------------------------------------------------------------------

  const savedIds = useMemo(() => Object.keys(settings.providers).sort((a, b) => providerOrder(a) - providerOrder(b)), [settings.providers]);
  const activeId = settings.provider;
  const providerOptions: ComboOption[] = [
    { value: '', label: 'Not configured' },
    { value: GATEWAY_ID, label: 'Zevrin AI Gateway' },
    ...PROVIDERS.map((p) => ({ value: p.id, label: p.name })),
  ];

  return (
    <div className="zdb-form zdb-ai" data-testid="ai-configuration">
      {activeId || savedIds.length ? (
        <div className="zdb-info" data-testid="ai-status">
          <strong>Active provider</strong>
          {activeId ? (
            <p className="zdb-ai-active">
              <Icon icon={Bot} /> <span>{providerName(activeId)}</span>
              {settings.model ? <span className="zdb-muted"> · {settings.model}</span> : null}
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
                  <button key={id} type="button" aria-pressed={id === activeId} className={id === activeId ? 'zdb-primary' : undefined} disabled={busy !== null} onClick={() => void activateSaved(id)}>
                    {providerName(id)}
                  </button>
                ))}
              </div>
            </>
          ) : null}
        </div>
      ) : null}

      <div className="zdb-field">
        <span>Provider</span>
        <ComboBox label="Provider" value={selected} options={providerOptions} keepOrder onChange={switchTo} />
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
          form={form}
          secretsDisabled={secretsDisabled}
          revealed={revealed}
          discovery={discovery}
          bedrock={bedrock}
          onChange={change}
          onShow={() => setConfirming('reveal')}
          onHide={hideRevealed}
          onRetryDiscovery={() => setRetryDiscovery((n) => n + 1)}
          onRetryBedrock={() => setRetryBedrock((n) => n + 1)}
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
          <button type="button" className="zdb-primary" disabled={busy !== null} onClick={() => void save()}>
            {busy === 'save' ? 'Saving...' : 'Save & Activate'}
          </button>
          <button type="button" disabled={busy !== null} onClick={() => void runTest()}>
            {busy === 'test' ? 'Testing...' : 'Test connection'}
          </button>
          {activeId && !lastSaveFailed ? (
            <button type="button" disabled={busy !== null} onClick={() => ask('disable', () => void disable())}>
              Disable AI
            </button>
          ) : null}
          {settings.providers[selected] ? (
            <button type="button" className="zdb-danger" disabled={busy !== null} onClick={() => ask('clearProvider', () => void clearProvider())}>
              Clear AI settings
            </button>
          ) : null}
        </div>
      ) : selected === '' ? (
        <div className="zdb-actions zdb-actions-start">
          {activeId ? (
            <button type="button" disabled={busy !== null} onClick={() => ask('disable', () => void disable())}>
              Deactivate AI
            </button>
          ) : null}
          {savedIds.length ? (
            <button type="button" className="zdb-danger" disabled={busy !== null} onClick={() => ask('clearAll', () => void clearAll())}>
              Clear all AI settings
            </button>
          ) : null}
        </div>
      ) : null}

      {test ? <TestResultView result={test.result} failure={test.failure} /> : null}

      <MaxTablesField settings={settings} />

      {confirming === 'reveal' ? (
        <ConfirmDialog
          title="Show saved credentials?"
          text={`The saved credentials for ${providerName(selected)} (API key, cloud credentials, and custom headers) will be shown on screen.`}
          explanation="Anyone who can see this screen can read the key. It hides again after 30 seconds, or when you press Hide."
          confirmLabel="Show"
          onConfirm={() => void reveal()}
          onCancel={() => setConfirming(null)}
        />
      ) : null}
      {confirming && confirming !== 'reveal' ? (
        <ConfirmDialog
          {...CONFIRMS[confirming](providerName(confirming === 'disable' ? activeId : selected))}
          onConfirm={() => void { disable, clearProvider, clearAll }[confirming]()}
          onCancel={() => setConfirming(null)}
        />
      ) : null}
    </div>
  );
}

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

function ProviderFields({ provider, form, secretsDisabled, revealed, discovery, bedrock, onChange, onShow, onHide, onRetryDiscovery, onRetryBedrock }: ProviderFieldsProps) {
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
            <input
              type="checkbox"
              role="switch"
              checked={form.keyless}
              onChange={(e) => onChange({ keyless: e.target.checked, apiKey: '' })}
            />
            Keyless mode <span className="zdb-muted">(no API key required)</span>
          </label>
        </>
      ) : null}

      {info.baseUrl !== 'none' ? (
        <label className="zdb-field">
          <span>
            Base URL{info.baseUrl === 'required' ? <span aria-hidden="true"> *</span> : null}
          </span>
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
              Global region uses the foundation model ID as-is in your selected AWS region (no <code>us.</code>/<code>eu.</code> prefix). Geographic profiles
              prepend that prefix for cross-region inference.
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

const MAX_TABLES_TEXT =
  'How many tables’ full schema (columns, keys, indexes) ZevrinAI loads into context. Higher values give the AI more to work with; very large schemas take longer to load the first time. Leave blank for the default (200). Range 1–1000.';

function MaxTablesField({ settings }: { settings: AISettingsView }) {
  const dismissing = useContext(DismissContext);
  const [value, setValue] = useState<number | null>(settings.maxTables);
  const [typed, setTyped] = useState<string | null>(null);
  const [status, setStatus] = useState<'Saved' | 'Failed to save' | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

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
