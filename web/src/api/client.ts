// The request procedure and the transport rules every operation shares.
import { shellBridge } from './bridge';
import { ApiError, type ApiErrorExtras } from './errors';
import { parseJson, stringifyJson } from './json';
import { sessionFacts } from './session';
import type { HealthAnswer } from './types';
import { readStorage, removeStorage, writeStorage } from '../stores/storage';

export const API_BASE = '/api';
export const APPROVAL_HEADER = 'X-ZevrinDB-UI-Approval';
export const CONNECTION_HEADER = 'X-Connection-Id';
export const APPROVAL_TOKEN_LIFETIME_MS = 20_000;

export interface RequestOptions {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  signal?: AbortSignal;
  recoverSession?: boolean;
  // The whole JSON answer, for routes that answer without the "data" envelope.
  whole?: boolean;
}

const EXEMPT_PATHS = new Set(['/connect', '/auth/url-login', '/demo/connect', '/disconnect', '/version-check', '/session/app']);
const SAVED_CONNECT = /^\/connections\/saved(?:-public)?\/[^/]+\/connect$/;

function routePath(path: string): string {
  const q = path.indexOf('?');
  return q === -1 ? path : path.slice(0, q);
}

function isExemptFromConnectionHeader(route: string): boolean {
  return EXEMPT_PATHS.has(route) || SAVED_CONNECT.test(route);
}

function isConnectPath(route: string): boolean {
  return route === '/connect' || route === '/auth/url-login' || SAVED_CONNECT.test(route);
}

// The session cookie is out of the page's sight: this browser notes that a
// connect succeeded, so that a first start does not ask for a session that
// cannot exist (and show the refusal in the console). The server's "no
// session" answer clears the note.
const SESSION_NOTE = 'zevrindb.sessionOpened';

export function mayHoldSession(): boolean {
  return readStorage('local', SESSION_NOTE) === '1';
}

function findHeader(headers: Record<string, string>, name: string): string | undefined {
  const lower = name.toLowerCase();
  for (const [key, value] of Object.entries(headers)) {
    if (key.toLowerCase() === lower) return value;
  }
  return undefined;
}

// ---- approval tokens -------------------------------------------------------

let cachedToken: { token: string; mintedAt: number } | null = null;
let mintInFlight: Promise<string | null> | null = null;

function tokenOf(answer: unknown): string | null {
  if (typeof answer === 'string' && answer) return answer;
  if (answer && typeof answer === 'object' && typeof (answer as { token?: unknown }).token === 'string') {
    return (answer as { token: string }).token || null;
  }
  return null;
}

// A fresh token from the shell; outside the desktop there is none.
export async function mintApprovalToken(): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  try {
    return tokenOf(await bridge.invoke('mint_ui_approval_token'));
  } catch (err) {
    console.warn('ZevrinDB: could not mint the UI approval token', err instanceof Error ? err.message : err);
    return null;
  }
}

export async function cachedApprovalToken(): Promise<string | null> {
  if (cachedToken && Date.now() - cachedToken.mintedAt < APPROVAL_TOKEN_LIFETIME_MS) return cachedToken.token;
  if (!mintInFlight) {
    const mint = mintApprovalToken().then((token) => {
      if (token) cachedToken = { token, mintedAt: Date.now() };
      return token;
    });
    mintInFlight = mint;
    void mint.finally(() => {
      if (mintInFlight === mint) mintInFlight = null;
    });
  }
  return mintInFlight;
}

// Headers for an operation that needs a token minted just for it.
export async function freshApprovalHeaders(): Promise<Record<string, string>> {
  const token = await mintApprovalToken();
  return token ? { [APPROVAL_HEADER]: token } : {};
}

// ---- session recovery ------------------------------------------------------

// The session a request went out under; a refusal only acts on that one.
interface Remembered {
  sessionTag: string | null;
  activeConnectionId: string | null;
}

function remember(): Remembered {
  const facts = sessionFacts();
  return { sessionTag: facts.sessionTag(), activeConnectionId: facts.activeConnectionId() };
}

// Whether the session the request went out under is still the open one.
function stillOpen(remembered: Remembered): boolean {
  const facts = sessionFacts();
  const tag = facts.sessionTag();
  return remembered.sessionTag !== null && tag === remembered.sessionTag && facts.activeConnectionId() === remembered.activeConnectionId;
}

export function runSessionRecovery(remembered: Remembered): void {
  const facts = sessionFacts();
  if (!stillOpen(remembered)) return;
  if (facts.standalone() && !facts.pamMode()) {
    if (facts.locked()) return;
    void facts.reconnect().catch(() => undefined);
    return;
  }
  facts.setSessionEnded();
}

function markLockedUnlessResetting(): void {
  const facts = sessionFacts();
  if (!facts.resetting()) facts.setLocked();
}

// ---- request procedure -----------------------------------------------------

function errorFromBody(status: number, body: unknown): ApiError {
  const err = (body && typeof body === 'object' ? (body as { error?: unknown }).error : undefined) as Record<string, unknown> | undefined;
  if (!err || typeof err !== 'object') return new ApiError(status, 'UNKNOWN', `Request failed (${status})`);
  const code = typeof err.code === 'string' ? err.code : 'UNKNOWN';
  let message = typeof err.message === 'string' && err.message ? err.message : `Request failed (${status})`;
  const extras: ApiErrorExtras = {};
  if (typeof err.confirmation_token === 'string') extras.confirmationToken = err.confirmation_token;
  if (err.operations !== undefined) extras.operations = err.operations;
  if (typeof err.aad_token_challenge === 'string') extras.aadTokenChallenge = err.aad_token_challenge;
  const source = (typeof err.db_type === 'string' ? err : body) as Record<string, unknown>;
  if (code === 'MISSING_DATABASE' && typeof source.db_type === 'string') {
    const text = (k: string) => (typeof source[k] === 'string' ? (source[k] as string) : undefined);
    extras.missingDatabase = {
      dbType: source.db_type,
      recordTitle: text('record_title'),
      vaultName: text('vault_name'),
      recordType: text('record_type'),
    };
    if (typeof err.message !== 'string' || !err.message) message = 'Database name is required.';
    const facts = sessionFacts();
    if (facts.pamMode()) {
      facts.endPamSession(`${message}. Contact your Zevrin administrator to set the Database field on the PAM record.`);
    } else {
      window.dispatchEvent(new CustomEvent('zevrindb-missing-database', { detail: { ...extras.missingDatabase, message } }));
    }
  }
  return new ApiError(status, code, message, extras);
}

function safeParse(text: string): unknown {
  try {
    return text ? parseJson(text) : {};
  } catch {
    return {};
  }
}

export async function request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const { recoverSession = true, headers: callerHeaders = {}, method = 'GET', body, signal, whole = false } = options;
  const route = routePath(path);
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...callerHeaders };

  if (findHeader(callerHeaders, APPROVAL_HEADER) === undefined) {
    const token = await cachedApprovalToken();
    if (token) headers[APPROVAL_HEADER] = token;
  }

  const facts = sessionFacts();
  const active = facts.activeConnectionId();
  const callerConnection = findHeader(callerHeaders, CONNECTION_HEADER);
  const namesOtherConnection = callerConnection !== undefined && active !== null && callerConnection !== active;
  if (facts.standalone() && callerConnection === undefined && !isExemptFromConnectionHeader(route)) {
    if (active) headers[CONNECTION_HEADER] = active;
  }
  const remembered = remember();

  const res = await reachProgram(API_BASE + path, {
    method,
    headers,
    body: body === undefined ? undefined : stringifyJson(body),
    signal,
    credentials: 'include',
  });

  if (res.status === 401) appSessionHeld = false;
  if (res.ok && isConnectPath(route)) writeStorage('local', SESSION_NOTE, '1');
  if (res.status === 401 && route === '/session') removeStorage('local', SESSION_NOTE);
  if (res.status === 401 && recoverSession && !isConnectPath(route) && !namesOtherConnection) {
    if (!(route === '/session' && !facts.pamMode())) runSessionRecovery(remembered);
  }
  if (res.status === 423) markLockedUnlessResetting();
  const text = await res.text();
  if (res.status < 200 || res.status > 299) throw errorFromBody(res.status, safeParse(text));

  let parsed: unknown;
  try {
    parsed = parseJson(text);
  } catch {
    throw new ApiError(502, 'BAD_RESPONSE', 'Server returned a non-JSON response');
  }
  if (whole) return parsed as T;
  return (parsed && typeof parsed === 'object' ? (parsed as { data?: unknown }).data : undefined) as T;
}

// ---- a program that stopped answering ---------------------------------------

export const CONNECTION_LOST_MESSAGE = 'Lost the connection to ZevrinDB: the program is not answering. Retrying…';
export const CONNECTION_RETRY_MS = 2000;
let retryTimer: ReturnType<typeof setTimeout> | null = null;

// Probes the health route until the program answers again.
function retryUntilBack() {
  if (retryTimer !== null) return;
  retryTimer = setTimeout(async () => {
    retryTimer = null;
    try {
      const res = await fetch(`${API_BASE}/health`, { credentials: 'include' });
      if (res.ok) {
        sessionFacts().setConnectionLost(false);
        return;
      }
    } catch {
      // still gone
    }
    retryUntilBack();
  }, CONNECTION_RETRY_MS);
}

// fetch that turns "the program is gone" into one clear error and a page-wide notice.
async function reachProgram(input: string, init: RequestInit): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(input, init);
  } catch (err) {
    if (init.signal?.aborted || (err as { name?: string } | null)?.name === 'AbortError') throw err;
    sessionFacts().setConnectionLost(true);
    retryUntilBack();
    throw new ApiError(0, 'CONNECTION_LOST', CONNECTION_LOST_MESSAGE);
  }
  if (sessionFacts().connectionLost()) sessionFacts().setConnectionLost(false);
  return res;
}

// ---- direct fetches --------------------------------------------------------

export async function health(): Promise<HealthAnswer> {
  let res: Response;
  try {
    res = await fetch(`${API_BASE}/health`, { credentials: 'include' });
  } catch {
    throw new ApiError(0, 'HEALTH_FAILED', 'health endpoint failed');
  }
  if (!res.ok) throw new ApiError(res.status, 'HEALTH_FAILED', 'health endpoint failed');
  try {
    return parseJson(await res.text()) as HealthAnswer;
  } catch {
    throw new ApiError(res.status, 'HEALTH_FAILED', 'health endpoint failed');
  }
}

export interface ExportedFile {
  text: string;
  // Rows in the file, and in the table when the server counted them.
  exportedRows: number | null;
  totalRows: number | null;
}

function countHeader(res: Response, name: string): number | null {
  const value = res.headers.get(name);
  return value !== null && /^\d+$/.test(value) ? Number(value) : null;
}

export interface StashedExport {
  id: string;
  exportedRows: number | null;
  totalRows: number | null;
}

const countOf = (value: unknown): number | null => (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null);

// The server writes the export straight into the download stash: the file
// never passes through the page, whatever its size.
export async function exportToStash(body: { schema: string; table: string; format: string; max_rows: number; file_name?: string }): Promise<StashedExport> {
  const answer = await request<{ id?: unknown; exported_rows?: unknown; total_rows?: unknown } | undefined>('/export', {
    method: 'POST',
    body: { ...body, stash: true },
  });
  const id = answer?.id;
  if (typeof id !== 'string' || !id) throw new ApiError(0, 'EXPORT_FAILED', 'Export returned no download id');
  return { id, exportedRows: countOf(answer?.exported_rows), totalRows: countOf(answer?.total_rows) };
}

export async function exportDownload(query: string): Promise<ExportedFile> {
  const facts = sessionFacts();
  const active = facts.activeConnectionId();
  const headers: Record<string, string> = {};
  if (facts.standalone() && active) headers[CONNECTION_HEADER] = active;
  const remembered = remember();
  const q = query.startsWith('?') ? query.slice(1) : query;
  const res = await fetch(`${API_BASE}/export/download?${q}`, { headers, credentials: 'include' });
  if (res.status === 401) runSessionRecovery(remembered);
  if (res.status === 423) markLockedUnlessResetting();
  const text = await res.text();
  if (!res.ok) {
    const err = (safeParse(text) as { error?: { code?: unknown; message?: unknown } }).error ?? {};
    throw new ApiError(res.status, typeof err.code === 'string' ? err.code : 'EXPORT_FAILED', typeof err.message === 'string' ? err.message : `Export failed (${res.status})`);
  }
  return { text, exportedRows: countHeader(res, 'x-exported-rows'), totalRows: countHeader(res, 'x-total-rows') };
}

// ---- app session and app access -------------------------------------------

let appSessionInFlight: Promise<unknown> | null = null;
// Whether the browser holds the app session it was last given. A new one
// replaces the old one on the server, so asking again for every call would end
// the session that calls already in flight went out under.
let appSessionHeld = false;

export function ensureAppSession(): Promise<unknown> {
  if (!appSessionInFlight) {
    const pending = request('/session/app', { method: 'POST' });
    appSessionInFlight = pending;
    void pending.then(
      () => {
        if (appSessionInFlight === pending) {
          appSessionInFlight = null;
          appSessionHeld = true;
        }
      },
      () => {
        if (appSessionInFlight === pending) appSessionInFlight = null;
      },
    );
  }
  return appSessionInFlight;
}

function standaloneDesktopOutsidePam(): boolean {
  const facts = sessionFacts();
  return facts.standalone() && facts.desktopApp() && !facts.pamMode();
}

export async function ensureAppAccess(): Promise<void> {
  if (!standaloneDesktopOutsidePam()) return;
  if (sessionFacts().sessionTag() !== null) {
    appSessionHeld = false; // a connection's session stands in its place
    return;
  }
  if (!appSessionHeld) await ensureAppSession();
}

export async function retryWithAppSession<T>(operation: () => Promise<T>): Promise<T> {
  const before = remember();
  try {
    return await operation();
  } catch (err) {
    if (!(err instanceof ApiError) || err.status !== 401) throw err;
    appSessionHeld = false;
    if (!standaloneDesktopOutsidePam() || sessionFacts().locked()) throw err;
    if (stillOpen(before)) await sessionFacts().reconnect();
    await ensureAppAccess();
    return operation();
  }
}

// Settings writes of the General and Editor sections run one after another.
let settingsChain: Promise<unknown> = Promise.resolve();

export function queueSettingsWrite<T>(write: () => Promise<T>): Promise<T> {
  const run = settingsChain
    .then(
      () => undefined,
      () => undefined,
    )
    .then(async () => {
      await ensureAppAccess();
      return retryWithAppSession(write);
    });
  settingsChain = run.catch(() => undefined);
  return run;
}

export function pendingSettingsWrites(): Promise<unknown> {
  return settingsChain;
}

// ---- WebSocket address -----------------------------------------------------

export function aiChatSocketUrl(): string {
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  let url = `${scheme}//${window.location.host}${API_BASE}/ws/ai-chat`;
  const facts = sessionFacts();
  const active = facts.activeConnectionId();
  if (facts.standalone() && active) url += `?connection_id=${encodeURIComponent(active)}`;
  return url;
}

// For tests: forget cached tokens and in-flight requests.
export function resetClientState(): void {
  cachedToken = null;
  mintInFlight = null;
  appSessionInFlight = null;
  settingsChain = Promise.resolve();
}
