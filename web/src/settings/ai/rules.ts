// The AI section's form rules: what a saved configuration becomes in the form,
// the checks before a save, what a save and a test send, and the small
// arithmetic of the section's fields.
import { commitValue } from '../../ui/NumericField';
import { BEDROCK_PROFILES, bedrockProfile, offeredRegions, providerInfo } from './catalog';

export interface HeaderRow {
  key: string;
  value: string;
}

export type AwsTab = 'default' | 'profile' | 'keys' | 'bearer';
export type VertexTab = 'apikey' | 'json';

export interface AwsCredentials {
  tab: AwsTab;
  profile: string;
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken: string;
  bearerToken: string;
}

export interface VertexCredentials {
  tab: VertexTab;
  apiKey: string;
  json: string;
}

// One provider's form. Fields named in SECRET_FIELDS hold typed secrets and
// are wiped whenever the form is put away.
export interface ProviderForm {
  apiKey: string;
  apiKeyCleared: boolean;
  model: string;
  baseUrl: string;
  region: string;
  profile: string;
  projectId: string;
  keyless: boolean;
  headers: HeaderRow[];
  headersOpen: boolean;
  headersReset: boolean;
  headersEdited: boolean;
  // Credentials being edited, or null while the stored ones stand.
  aws: AwsCredentials | null;
  vertex: VertexCredentials | null;
  hasApiKey: boolean;
  hasCredentials: boolean;
  hasCustomHeaders: boolean;
  // What the stored secrets belong to.
  savedBaseUrl: string;
  savedRegion: string;
}

export interface SavedProvider {
  model: string;
  base_url: string;
  region: string;
  project_id: string;
  keyless: boolean;
  has_api_key: boolean;
  has_credentials: boolean;
  has_custom_headers: boolean;
}

export interface AISettingsView {
  provider: string | null;
  model: string | null;
  providers: Record<string, SavedProvider>;
  maxTables: number | null;
  autonomousDefault: boolean | null;
  approveEveryQueryDefault: boolean | null;
  hasSecretStore: boolean;
}

export interface RuntimeStatus {
  enabled: boolean;
  provider: string;
  model: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const flag = (v: unknown) => v === true;

export function readAISettings(answer: unknown): AISettingsView {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const providers: Record<string, SavedProvider> = {};
  const listed = a.providers && typeof a.providers === 'object' ? (a.providers as Record<string, unknown>) : {};
  for (const [id, raw] of Object.entries(listed)) {
    const p = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
    providers[id] = {
      model: text(p.model),
      base_url: text(p.base_url),
      region: text(p.region),
      project_id: text(p.project_id),
      keyless: flag(p.keyless),
      has_api_key: flag(p.has_api_key),
      has_credentials: flag(p.has_credentials),
      has_custom_headers: flag(p.has_custom_headers),
    };
  }
  const max = a.max_tables;
  return {
    provider: typeof a.provider === 'string' && a.provider ? a.provider : null,
    model: typeof a.model === 'string' ? a.model : null,
    providers,
    maxTables: typeof max === 'number' && Number.isFinite(max) ? max : null,
    autonomousDefault: typeof a.autonomous_default === 'boolean' ? a.autonomous_default : null,
    approveEveryQueryDefault: typeof a.approve_every_query_default === 'boolean' ? a.approve_every_query_default : null,
    hasSecretStore: a.has_secret_store !== false,
  };
}

export function readRuntimeStatus(answer: unknown): RuntimeStatus {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const first = Array.isArray(a.providers) ? (a.providers[0] as Record<string, unknown> | undefined) : undefined;
  const models = first && Array.isArray(first.models) ? first.models : [];
  return { enabled: a.enabled === true, provider: text(first?.display_name), model: text(models[0]) };
}

// ---- form states ----------------------------------------------------------------

export function emptyForm(provider: string): ProviderForm {
  const info = providerInfo(provider);
  return {
    apiKey: '',
    apiKeyCleared: false,
    model: info?.defaultModel ?? '',
    baseUrl: '',
    region: '',
    profile: '',
    projectId: '',
    keyless: false,
    headers: [{ key: '', value: '' }],
    headersOpen: false,
    headersReset: false,
    headersEdited: false,
    aws: null,
    vertex: null,
    hasApiKey: false,
    hasCredentials: false,
    hasCustomHeaders: false,
    savedBaseUrl: '',
    savedRegion: '',
  };
}

// Longest prefix first, so a prefix that starts another never wins.
const PREFIXES_LONGEST_FIRST = BEDROCK_PROFILES.map((p) => p.prefix)
  .filter(Boolean)
  .sort((a, b) => b.length - a.length);

export function splitBedrockModel(model: string): { profile: string; model: string } {
  if (model.startsWith('global.')) return { profile: '', model: model.slice('global.'.length) };
  for (const prefix of PREFIXES_LONGEST_FIRST) {
    if (model.startsWith(prefix)) return { profile: prefix, model: model.slice(prefix.length) };
  }
  return { profile: '', model };
}

export function effectiveBedrockModel(profile: string, model: string): string {
  return profile && !model.startsWith(profile) ? profile + model : model;
}

export function formFromSaved(provider: string, saved: SavedProvider): ProviderForm {
  const form = emptyForm(provider);
  let model = saved.model || form.model;
  let profile = '';
  if (provider === 'aws-bedrock') ({ profile, model } = splitBedrockModel(model));
  return {
    ...form,
    model,
    profile,
    baseUrl: saved.base_url,
    region: saved.region,
    projectId: saved.project_id,
    keyless: saved.keyless,
    hasApiKey: saved.has_api_key,
    hasCredentials: saved.has_credentials,
    hasCustomHeaders: saved.has_custom_headers,
    savedBaseUrl: saved.base_url,
    savedRegion: saved.region,
  };
}

// Every stored provider's form, keyed by provider.
export function savedForms(view: AISettingsView): Record<string, ProviderForm> {
  const forms: Record<string, ProviderForm> = {};
  for (const [id, saved] of Object.entries(view.providers)) forms[id] = formFromSaved(id, saved);
  return forms;
}

// The form as it is put away: typed secrets go, the rest stays.
export function withoutSecrets(form: ProviderForm): ProviderForm {
  return {
    ...form,
    apiKey: '',
    headers: form.headers.map((h) => ({ key: h.key, value: '' })),
    aws: form.aws ? { ...form.aws, secretAccessKey: '', sessionToken: '', bearerToken: '' } : null,
    vertex: form.vertex ? { ...form.vertex, apiKey: '', json: '' } : null,
  };
}

// A new profile keeps the region only when the profile allows it.
export function chooseProfile(form: ProviderForm, prefix: string): ProviderForm {
  const allowed = bedrockProfile(prefix).regions;
  return { ...form, profile: prefix, region: allowed.includes(form.region) ? form.region : allowed[0] };
}

export const sameText = (a: string, b: string) => a.trim() === b.trim();

// The stored key still belongs to what the form points at.
export function storedKeyUsable(form: ProviderForm): boolean {
  return form.hasApiKey && !form.apiKeyCleared && sameText(form.baseUrl, form.savedBaseUrl) && sameText(form.region, form.savedRegion);
}

export function awsEditing(form: ProviderForm): boolean {
  return form.aws !== null || !form.hasCredentials || !sameText(form.region, form.savedRegion);
}

export function vertexEditing(form: ProviderForm): boolean {
  return form.vertex !== null || !form.hasCredentials;
}

export const DEFAULT_AWS: AwsCredentials = { tab: 'default', profile: '', accessKeyId: '', secretAccessKey: '', sessionToken: '', bearerToken: '' };
export const DEFAULT_VERTEX: VertexCredentials = { tab: 'apikey', apiKey: '', json: '' };

// ---- AWS credentials ----------------------------------------------------------------

const LONG_TERM = 'AKIA';
const TEMPORARY = 'ASIA';
const KEY_ID = /^[A-Z0-9]{20}$/;
const SECRET_CHARS = /^[A-Za-z0-9/+=]*$/;

export const KEY_ID_PREFIX = `Access Key ID must start with ${LONG_TERM} (long-term) or ${TEMPORARY} (temporary).`;
export const KEY_ID_FORMAT = 'Access Key ID must be exactly 20 upper-case letters and digits.';
export const SECRET_CHARSET = 'Secret Access Key may contain only letters, digits, "/", "+" and "=".';
export const SECRET_LENGTH = 'Secret Access Key must be exactly 40 characters.';
export const TEMPORARY_HINT = 'Temporary STS credentials - session token is required.';
export const LONG_TERM_HINT = 'Long-term credentials - session token is not used.';

export function isTemporaryKey(keyId: string): boolean {
  return keyId.trim().startsWith(TEMPORARY);
}

// What the key id field says while it is typed: nothing before four characters.
export function accessKeyHint(keyId: string): string | null {
  const id = keyId.trim();
  if (id.length < 4) return null;
  const prefix = id.slice(0, 4);
  if (prefix !== LONG_TERM && prefix !== TEMPORARY) return KEY_ID_PREFIX;
  if (id.length > 20 || !/^[A-Z0-9]*$/.test(id)) return KEY_ID_FORMAT;
  return prefix === TEMPORARY ? TEMPORARY_HINT : LONG_TERM_HINT;
}

export function secretKeyHint(secret: string): string | null {
  const s = secret.trim();
  if (!s) return null;
  if (!SECRET_CHARS.test(s)) return SECRET_CHARSET;
  return s.length === 40 ? null : SECRET_LENGTH;
}

export function accessKeyProblem(aws: AwsCredentials): string | null {
  const id = aws.accessKeyId.trim();
  const secret = aws.secretAccessKey.trim();
  if (!id || !secret) return 'Both AWS Access Key ID and Secret Access Key are required.';
  if (!id.startsWith(LONG_TERM) && !id.startsWith(TEMPORARY)) return KEY_ID_PREFIX;
  if (!KEY_ID.test(id)) return KEY_ID_FORMAT;
  if (!SECRET_CHARS.test(secret)) return SECRET_CHARSET;
  if (secret.length !== 40) return SECRET_LENGTH;
  const token = aws.sessionToken.trim();
  if (isTemporaryKey(id) && !token) return 'Temporary (ASIA) keys need a session token.';
  if (!isTemporaryKey(id) && token) return 'Long-term (AKIA) keys do not use a session token. Remove it.';
  return null;
}

// The credential text sent as `api_key`. The default chain is an empty text
// on save (nothing stored) and "{}" where the server must not fall back on
// stored credentials.
export function awsCredentialText(aws: AwsCredentials, purpose: 'save' | 'probe'): string {
  switch (aws.tab) {
    case 'default':
      return purpose === 'save' ? '' : '{}';
    case 'profile':
      return JSON.stringify({ profile: aws.profile.trim() });
    case 'keys': {
      const keys: Record<string, string> = { access_key_id: aws.accessKeyId.trim(), secret_access_key: aws.secretAccessKey.trim() };
      if (aws.sessionToken.trim()) keys.session_token = aws.sessionToken.trim();
      return JSON.stringify(keys);
    }
    case 'bearer':
      return JSON.stringify({ bearer_token: aws.bearerToken.trim() });
  }
}

// A revealed credential back into the tabs; text that is not JSON is a bearer token.
export function awsFromCredentialText(value: string): AwsCredentials {
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return { ...DEFAULT_AWS, tab: 'bearer', bearerToken: value };
  }
  const o = (parsed && typeof parsed === 'object' ? parsed : {}) as Record<string, unknown>;
  if (typeof o.bearer_token === 'string') return { ...DEFAULT_AWS, tab: 'bearer', bearerToken: o.bearer_token };
  if (typeof o.access_key_id === 'string' || typeof o.secret_access_key === 'string') {
    return { ...DEFAULT_AWS, tab: 'keys', accessKeyId: text(o.access_key_id), secretAccessKey: text(o.secret_access_key), sessionToken: text(o.session_token) };
  }
  if (typeof o.profile === 'string') return { ...DEFAULT_AWS, tab: 'profile', profile: o.profile };
  return { ...DEFAULT_AWS };
}

// ---- headers ----------------------------------------------------------------

export type EnterAction = { focus: number } | { insertAfter: number } | null;

// Enter in the value field of `row`.
export function headerEnter(rows: HeaderRow[], row: number): EnterAction {
  const next = rows[row + 1];
  if (next && !next.key.trim() && !next.value.trim()) return { focus: row + 1 };
  const current = rows[row];
  const empty = !current.key.trim() && !current.value.trim();
  if (empty && row === rows.length - 1 && rows.length > 1) return null;
  return { insertAfter: row };
}

export function sentHeaders(form: ProviderForm): HeaderRow[] | undefined {
  const rows = form.headers.map((h) => ({ key: h.key.trim(), value: h.value.trim() })).filter((h) => h.key);
  if (form.headersReset) return rows;
  if ((!form.hasCustomHeaders || form.headersEdited) && rows.length > 0) return rows;
  return undefined;
}

// ---- save ----------------------------------------------------------------

export function regionProblem(form: ProviderForm, provider: string): string | null {
  const info = providerInfo(provider);
  if (!info?.region) return null;
  const region = form.region.trim();
  if (!region) return `${info.region.label || 'Region'} is required.`;
  if (!offeredRegions(provider, form.profile).some((r) => r.code === region)) {
    return `"${region}" is not a valid ${info.region.label || 'region'}. Select from the dropdown.`;
  }
  return null;
}

function isJson(value: string): boolean {
  try {
    JSON.parse(value);
    return true;
  } catch {
    return false;
  }
}

// The first reason the form cannot be saved, in the order the user meets them.
export function saveProblem(provider: string, form: ProviderForm): string | null {
  const info = providerInfo(provider);
  if (!info) return null;
  const keyShown = info.apiKey !== 'none' && !(provider === 'custom' && form.keyless);
  if (keyShown && info.apiKey === 'required' && !form.apiKey.trim() && !storedKeyUsable(form)) return 'API key is required.';
  const baseUrl = form.baseUrl.trim();
  if (info.baseUrl === 'required' && !baseUrl) return 'Base URL is required.';
  if (info.baseUrl !== 'none' && baseUrl && !/^https?:\/\//.test(baseUrl)) return 'Base URL must start with http:// or https://.';
  const region = regionProblem(form, provider);
  if (region) return region;
  if (!form.model.trim()) return 'Model is required.';
  if (provider === 'aws-bedrock' && awsEditing(form)) {
    const aws = form.aws ?? DEFAULT_AWS;
    if (aws.tab === 'profile' && !aws.profile.trim()) return 'AWS profile name is required.';
    if (aws.tab === 'bearer' && !aws.bearerToken.trim()) return 'AWS Bedrock bearer token is required.';
    if (aws.tab === 'keys') {
      const problem = accessKeyProblem(aws);
      if (problem) return problem;
    }
  }
  if (provider === 'vertex-ai' && vertexEditing(form)) {
    const vertex = form.vertex ?? DEFAULT_VERTEX;
    if (vertex.tab === 'apikey') {
      if (!vertex.apiKey.trim()) return 'Vertex API key is required for Express Mode.';
      if (!form.projectId.trim()) return 'GCP project ID is required for Express Mode.';
    } else {
      if (!vertex.json.trim()) return 'Service account JSON is required.';
      if (!isJson(vertex.json)) return 'Service account JSON must be valid JSON.';
    }
  }
  if (form.headersOpen || form.headersReset) {
    if (form.headers.some((h) => !h.key.trim() !== !h.value.trim())) return 'Each custom header must have both a name and a value.';
  }
  return null;
}

export function saveBody(provider: string, form: ProviderForm): Record<string, unknown> {
  const info = providerInfo(provider);
  const model = form.model.trim();
  const body: Record<string, unknown> = {
    provider: provider || null,
    model: model ? (provider === 'aws-bedrock' ? effectiveBedrockModel(form.profile, model) : model) : null,
    base_url: form.baseUrl.trim(),
    region: form.region.trim(),
    project_id: provider === 'vertex-ai' ? form.projectId.trim() || null : null,
  };
  if (provider === 'aws-bedrock') {
    if (awsEditing(form)) body.api_key = awsCredentialText(form.aws ?? DEFAULT_AWS, 'save');
  } else if (provider === 'vertex-ai') {
    if (vertexEditing(form)) {
      const vertex = form.vertex ?? DEFAULT_VERTEX;
      body.api_key = vertex.tab === 'apikey' ? vertex.apiKey.trim() : '';
      body.credentials = vertex.tab === 'json' ? vertex.json : '';
    }
  } else if (info && info.apiKey !== 'none') {
    if (form.apiKey.trim()) body.api_key = form.apiKey.trim();
    else if (form.apiKeyCleared) body.api_key = '';
  }
  if (form.keyless) body.keyless = true;
  const headers = sentHeaders(form);
  if (headers) body.custom_headers = headers;
  return body;
}

// ---- test ----------------------------------------------------------------

export function testBody(provider: string, form: ProviderForm): Record<string, unknown> {
  const body: Record<string, unknown> = { provider };
  const model = form.model.trim();
  if (model) body.model = provider === 'aws-bedrock' ? effectiveBedrockModel(form.profile, model) : model;
  if (form.baseUrl.trim()) body.base_url = form.baseUrl.trim();
  if (form.region.trim()) body.region = form.region.trim();
  if (provider === 'aws-bedrock') {
    if (awsEditing(form)) body.api_key = awsCredentialText(form.aws ?? DEFAULT_AWS, 'probe');
  } else {
    const typed = provider === 'vertex-ai' ? (form.vertex?.apiKey ?? '') : form.apiKey;
    if (typed.trim()) body.api_key = typed.trim();
  }
  body.keyless = form.keyless;
  return body;
}

// What a test result belongs to; it is dropped as soon as this changes.
export function testIdentity(provider: string, form: ProviderForm): string {
  return JSON.stringify([provider, form.model, form.profile, form.baseUrl, form.region, form.keyless, form.apiKey, form.vertex?.apiKey ?? '', form.aws]);
}

export interface TestResult {
  ok: boolean;
  error: string | null;
  reply: string;
  provider: string;
  model: string;
  latencyMs: number;
}

export function readTestResult(answer: unknown): TestResult {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  return {
    ok: a.ok === true,
    error: typeof a.error === 'string' && a.error ? a.error : null,
    reply: text(a.reply),
    provider: text(a.provider),
    model: text(a.model),
    latencyMs: typeof a.latencyMs === 'number' ? a.latencyMs : 0,
  };
}

export function testStatusLine(r: TestResult): string {
  const head = r.ok ? 'Replied OK' : r.error ? 'Test failed' : 'Reply did not contain "ok"';
  return `${head} · ${r.provider} · ${r.model} · ${r.latencyMs} ms`;
}

export function testResultText(r: TestResult): string {
  return `${testStatusLine(r)}\n${r.error ?? (r.reply || '(empty reply)')}`;
}

// ---- max tables ----------------------------------------------------------------

// undefined: nothing to write (an invalid text dropped while the page closes).
export function maxTablesCommit(typed: string, dismissing: boolean): { value: number | null } | undefined {
  if (!typed.trim()) return dismissing ? undefined : { value: null };
  const value = commitValue(typed, 1, 1000, dismissing);
  return value === null ? undefined : { value };
}

// ---- activation ----------------------------------------------------------------

export interface ActivationCalls {
  activate(provider: string | null): Promise<unknown>;
  reload(): Promise<unknown>;
}

function reloadFailure(answer: unknown): string | null {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  if (a.enabled !== false) return null;
  return typeof a.error === 'string' && a.error ? a.error : 'Failed to activate AI provider';
}

// After the switch to a provider was stored: reload, and when that leaves AI
// off, put the previously active provider back. Answers the error to show.
export async function reloadOrRollBack(calls: ActivationCalls, previous: string | null): Promise<string | null> {
  let problem: string | null;
  try {
    problem = reloadFailure(await calls.reload());
  } catch (err) {
    problem = err instanceof Error && err.message ? err.message : 'Reload failed';
  }
  if (problem === null) return null;
  try {
    await calls.activate(previous);
    await calls.reload();
  } catch {
    // the error of the switch is the one to show
  }
  return problem;
}

// Switching the active provider to a saved one.
export async function activateWithRollBack(calls: ActivationCalls, provider: string, previous: string | null): Promise<string | null> {
  try {
    await calls.activate(provider);
  } catch (err) {
    return err instanceof Error && err.message ? err.message : 'Failed to activate AI provider';
  }
  return reloadOrRollBack(calls, previous);
}
