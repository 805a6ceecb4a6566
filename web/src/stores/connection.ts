import { create } from 'zustand';
import { ApiError, errorMessage } from '../api/errors';
import { api } from '../api/operations';
import { registerSessionFacts } from '../api/session';
import { mayHoldSession } from '../api/client';
import type { ConnectAnswer, ConnectRequest, DatabaseMetadata, SessionSummary } from '../api/types';
import { accentColor } from './accent';
import { useAppStore } from './app';
import { useLockStore } from './lock';
import { readStorage, removeStorage, writeStorage } from './storage';
import { workspaceHooks } from './workspace';

export const UI_STATE_KEY = 'zevrindb-ui-state';
export const LEGACY_SESSIONS_KEY = 'zevrindb-sessions';
export const RECONNECT_BANNER = 'Your previous session ended. Pick a connection below to reconnect.';

export interface SchemaError {
  schema: string;
  message: string;
  appliedSchema: string | null;
  requestId: number;
}

export interface OpenConnection {
  connectionId: string | null;
  databaseType: string;
  host: string;
  port: number | null;
  username: string;
  metadata: DatabaseMetadata | Record<string, never>;
  schemas: string[];
  currentSchema: string | null;
  schemaError: SchemaError | null;
  currentDatabase: string;
  label: string;
  aadUpn: string | null;
  oracleDriverMode: string | null;
  connectionTag: string;
  accentColor: string;
}

export interface ConnectionState {
  session: OpenConnection | null;
  connections: OpenConnection[];
  activeConnectionId: string | null;
  schemaRefreshKey: number;
  isConnecting: boolean;
  isRestoring: boolean;
  pendingConnection: { databaseType: string; label: string } | null;
  error: string | null;
  availableDatabases: string[] | null;
  switchError: { message: string; retryId: string } | null;

  restoreSession(): Promise<void>;
  restorePopoutSession(connectionId: string, schema?: string | null): Promise<void>;
  connect(request: ConnectRequest, signal?: AbortSignal): Promise<void>;
  connectViaUrlCredentials(credential: { credentials?: string; handoff?: string }, signal?: AbortSignal): Promise<void>;
  connectViaGatewayAadToken(handoff: string, token: string, signal?: AbortSignal): Promise<void>;
  connectDemo(signal?: AbortSignal): Promise<void>;
  connectViaSavedConnection(savedId: string, signal?: AbortSignal, accessToken?: string, password?: string): Promise<void>;
  addConnectionViaSaved(savedId: string, signal?: AbortSignal, accessToken?: string, password?: string): Promise<string>;
  addConnectionManual(request: ConnectRequest, signal?: AbortSignal): Promise<string>;
  addConnectionDemo(signal?: AbortSignal): Promise<string>;
  addConnectionForBroadcast(saved: { id: string }, password?: string): Promise<string>;
  setActiveConnection(connectionId: string): Promise<void>;
  closeConnection(connectionId: string): Promise<void>;
  detachConnection(connectionId: string): void;
  cancelCurrentConnect(): void;
  disconnect(signal?: AbortSignal): Promise<void>;
  setCurrentSchema(name: string): Promise<void>;
  loadAvailableDatabases(): Promise<string[]>;
  switchDatabase(name: string): Promise<void>;
  refreshSchema(): Promise<void>;
  revalidateAndReconnect(): Promise<boolean>;
  clearError(): void;
  dismissSwitchError(): void;
}

// ---- building entries -------------------------------------------------------

const SYSTEM_SCHEMAS = new Set(['information_schema', 'pg_catalog', 'pg_toast', 'mysql', 'performance_schema', 'sys']);

function isSystemSchema(name: string): boolean {
  const lower = name.toLowerCase();
  return SYSTEM_SCHEMAS.has(lower) || lower.startsWith('pg_');
}

export function pickCurrentSchema(schemas: string[], database: string): string | null {
  const db = database.toLowerCase();
  const byDatabase = db ? schemas.find((s) => s.toLowerCase() === db) : undefined;
  if (byDatabase !== undefined) return byDatabase;
  if (schemas.includes('public')) return 'public';
  return schemas.find((s) => !isSystemSchema(s)) ?? schemas[0] ?? null;
}

function sortedCaseInsensitive(list: string[]): string[] {
  return [...list].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()));
}

const text = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);

export function targetOf(answer: SessionSummary): string {
  return `${text(answer.database_type)}://${text(answer.host)}/${text(answer.database)}`;
}

export function buildConnection(answer: SessionSummary, tag: string, extras: { port?: number | null; username?: string; connectionId?: string | null } = {}): OpenConnection {
  const schemas = (answer.schemas ?? []).map(text);
  const databaseType = text(answer.database_type);
  const host = text(answer.host);
  const database = text(answer.database);
  const connectionId = textOrNull(answer.connection_id) ?? extras.connectionId ?? null;
  const entry: OpenConnection = {
    connectionId,
    databaseType,
    host,
    port: extras.port ?? null,
    username: extras.username ?? '',
    metadata: answer.metadata ?? {},
    schemas,
    currentSchema: pickCurrentSchema(schemas, database),
    schemaError: null,
    currentDatabase: database,
    label: `${databaseType}://${host}/${database}`,
    aadUpn: textOrNull(answer.aad_upn),
    oracleDriverMode: textOrNull(answer.oracle_driver_mode),
    connectionTag: tag,
    accentColor: accentColor(databaseType, host, database),
  };
  freshSchemaRecord(entry.connectionId, entry.currentSchema);
  return entry;
}

// ---- module state -------------------------------------------------------------

interface SchemaRecord {
  appliedSchema: string | null;
  appliedRequestId: number;
  latestRequestId: number;
}

const schemaRecords = new Map<string | null, SchemaRecord>();
let schemaRequestCounter = 0;
let switchGeneration = 0;
let currentConnect: AbortController | null = null;
let revalidation: Promise<boolean> | null = null;

function freshSchemaRecord(connectionId: string | null, schema: string | null) {
  const id = ++schemaRequestCounter;
  schemaRecords.set(connectionId, { appliedSchema: schema, appliedRequestId: id, latestRequestId: id });
}

function storeUiState(schema: string | null) {
  writeStorage('local', UI_STATE_KEY, JSON.stringify({ currentSchema: schema }));
}

function storedUiSchema(): string | null {
  const raw = readStorage('local', UI_STATE_KEY);
  if (!raw) return null;
  try {
    const parsed = JSON.parse(raw) as { currentSchema?: unknown };
    return typeof parsed.currentSchema === 'string' ? parsed.currentSchema : null;
  } catch {
    return null;
  }
}

function linkedController(signal?: AbortSignal): AbortController {
  const controller = new AbortController();
  if (signal) {
    if (signal.aborted) controller.abort(signal.reason);
    else signal.addEventListener('abort', () => controller.abort(signal.reason), { once: true });
  }
  return controller;
}

function startCurrentConnect(signal?: AbortSignal): AbortController {
  const controller = linkedController(signal);
  currentConnect = controller;
  useAppStore.getState().setReconnectBanner(null);
  return controller;
}

function endCurrentConnect(controller: AbortController) {
  if (currentConnect === controller) currentConnect = null;
}

function connectionIdOf(answer: ConnectAnswer | undefined): string | null {
  return answer ? textOrNull(answer.connection_id) : null;
}

async function describe(connectionId: string | null): Promise<SessionSummary> {
  return api.getSession(connectionId);
}

// For tests: start from nothing.
export function resetConnectionModule() {
  schemaRecords.clear();
  schemaRequestCounter = 0;
  switchGeneration = 0;
  currentConnect = null;
  revalidation = null;
}

export const initialConnectionFields = () => ({
  session: null as OpenConnection | null,
  connections: [] as OpenConnection[],
  activeConnectionId: null as string | null,
  schemaRefreshKey: 0,
  isConnecting: false,
  isRestoring: false,
  pendingConnection: null as ConnectionState['pendingConnection'],
  error: null as string | null,
  availableDatabases: null as string[] | null,
  switchError: null as ConnectionState['switchError'],
});

export const useConnectionStore = create<ConnectionState>()((set, get) => {
  const updateEntry = (connectionId: string | null, change: (entry: OpenConnection) => OpenConnection) => {
    const state = get();
    const connections = state.connections.map((c) => (c.connectionId === connectionId ? change(c) : c));
    const session = state.session && state.session.connectionId === connectionId ? change(state.session) : state.session;
    set({ connections, session });
  };
  const findEntry = (connectionId: string | null) => get().connections.find((c) => c.connectionId === connectionId);

  // Sends the schema to the server and settles the entry by request order.
  const assertSchema = async (connectionId: string | null, name: string, reassert: boolean) => {
    const requestId = ++schemaRequestCounter;
    const record = schemaRecords.get(connectionId) ?? { appliedSchema: null, appliedRequestId: 0, latestRequestId: 0 };
    record.latestRequestId = requestId;
    schemaRecords.set(connectionId, record);
    let failure: string | null = null;
    try {
      await api.setSchema(name);
    } catch (err) {
      if (!(err instanceof ApiError && err.code === 'NOT_SUPPORTED')) failure = errorMessage(err, 'Failed to switch schema');
    }
    const rec = schemaRecords.get(connectionId);
    if (!rec || !findEntry(connectionId)) return;
    if (failure === null) {
      if (rec.appliedRequestId > requestId) return;
      rec.appliedSchema = name;
      rec.appliedRequestId = requestId;
      updateEntry(connectionId, (entry) => {
        const err = entry.schemaError;
        if (err && err.requestId === rec.latestRequestId && err.requestId > requestId) {
          return { ...entry, currentSchema: name, schemaError: { ...err, appliedSchema: name } };
        }
        if (!reassert && err && err.requestId < requestId) return { ...entry, schemaError: null };
        return entry;
      });
      return;
    }
    if (rec.latestRequestId !== requestId) return;
    const applied = rec.appliedSchema;
    const message = failure;
    updateEntry(connectionId, (entry) => ({
      ...entry,
      currentSchema: applied,
      schemaError: { schema: name, message, appliedSchema: applied, requestId },
    }));
    if (get().activeConnectionId === connectionId) storeUiState(applied);
  };

  const clearForReplace = () => {
    if (!get().session) return;
    set({ session: null, connections: [], activeConnectionId: null });
    removeStorage('local', UI_STATE_KEY);
    workspaceHooks.resetWorkspace();
  };

  const installOnly = (entry: OpenConnection, extra: Partial<ConnectionState> = {}) => {
    set({ session: entry, connections: [entry], activeConnectionId: entry.connectionId, isConnecting: false, ...extra });
    storeUiState(entry.currentSchema);
  };

  // The three connects that replace every open connection.
  const replacingConnect = async (
    call: (signal: AbortSignal) => Promise<ConnectAnswer>,
    tagOf: (answer: SessionSummary) => string,
    options: { signal?: AbortSignal; fallback: string; extras?: { port?: number | null; username?: string }; urlSignIn?: boolean; keep?: boolean },
  ) => {
    if (!options.keep) clearForReplace();
    const controller = startCurrentConnect(options.signal);
    set({ isConnecting: true, error: null });
    try {
      const answer = await call(controller.signal);
      const id = connectionIdOf(answer);
      const described = await describe(id);
      const entry = buildConnection(described, tagOf(described), { ...options.extras, connectionId: id });
      installOnly(entry);
      if (options.urlSignIn) useAppStore.getState().setSessionEnded(false);
    } catch (err) {
      set({ isConnecting: false, error: errorMessage(err, options.fallback) });
      throw err;
    } finally {
      endCurrentConnect(controller);
    }
  };

  const activate = async (entry: OpenConnection, afterSwitch: () => void) => {
    const generation = ++switchGeneration;
    workspaceHooks.resetWorkspace();
    removeStorage('local', UI_STATE_KEY);
    set({ session: entry, activeConnectionId: entry.connectionId, availableDatabases: null, schemaRefreshKey: get().schemaRefreshKey + 1 });
    afterSwitch();
    if (generation !== switchGeneration) return;
    storeUiState(entry.currentSchema);
    await workspaceHooks.loadTabs(entry.connectionId);
  };

  // The four connects that open one more connection beside the others.
  const additionalConnect = async (
    call: (signal: AbortSignal) => Promise<ConnectAnswer>,
    tagOf: (answer: SessionSummary) => string,
    options: { signal?: AbortSignal; pending?: { databaseType: string; label: string }; background?: boolean; extras?: { port?: number | null; username?: string } },
  ): Promise<string> => {
    if (!useAppStore.getState().standalone) throw new Error('Multiple connections are not available in this mode.');
    await workspaceHooks.flushSave(get().activeConnectionId);
    const foreground = !options.background;
    const controller = foreground ? startCurrentConnect(options.signal) : linkedController(options.signal);
    const activeBefore = get().activeConnectionId;
    if (foreground) set({ pendingConnection: options.pending ?? null, error: null });
    try {
      const answer = await call(controller.signal);
      const id = connectionIdOf(answer);
      if (!id) throw new Error('Server did not return a connection id for the additive connection.');
      const described = await describe(id);
      const entry = buildConnection(described, tagOf(described), { ...options.extras, connectionId: id });
      if (!foreground) {
        set({ connections: [...get().connections, entry] });
      } else if (get().activeConnectionId !== activeBefore) {
        set({ connections: [...get().connections, entry], pendingConnection: null });
      } else {
        set({ connections: [...get().connections, entry] });
        await activate(entry, () => set({ pendingConnection: null }));
      }
      return id;
    } catch (err) {
      if (foreground) set({ pendingConnection: null, error: errorMessage(err, 'Connection failed') });
      throw err;
    } finally {
      if (foreground) endCurrentConnect(controller);
    }
  };

  const switchToRemaining = async (entry: OpenConnection) => {
    const generation = ++switchGeneration;
    workspaceHooks.resetWorkspace();
    set({ session: entry, activeConnectionId: entry.connectionId, availableDatabases: null, schemaRefreshKey: get().schemaRefreshKey + 1 });
    if (entry.currentSchema) void assertSchema(entry.connectionId, entry.currentSchema, true);
    storeUiState(entry.currentSchema);
    if (generation === switchGeneration) await workspaceHooks.loadTabs(entry.connectionId);
  };

  return {
    ...initialConnectionFields(),

    restoreSession: async () => {
      set({ isRestoring: true });
      removeStorage('local', LEGACY_SESSIONS_KEY);
      if (!mayHoldSession()) {
        set({ session: null, connections: [], activeConnectionId: null, isRestoring: false });
        return;
      }
      try {
        const answer = await describe(null);
        const entry = buildConnection(answer, `restore:${targetOf(answer)}`);
        const stored = storedUiSchema();
        if (stored && stored !== entry.currentSchema && entry.schemas.includes(stored)) {
          const requestId = ++schemaRequestCounter;
          try {
            await api.setSchema(stored);
            entry.currentSchema = stored;
            schemaRecords.set(entry.connectionId, { appliedSchema: stored, appliedRequestId: requestId, latestRequestId: requestId });
          } catch (err) {
            if (err instanceof ApiError && err.code === 'NOT_SUPPORTED') {
              entry.currentSchema = stored;
              schemaRecords.set(entry.connectionId, { appliedSchema: stored, appliedRequestId: requestId, latestRequestId: requestId });
            } else {
              entry.schemaError = {
                schema: stored,
                message: errorMessage(err, 'Failed to switch schema'),
                appliedSchema: entry.currentSchema,
                requestId,
              };
            }
          }
        }
        set({ session: entry, connections: [entry], activeConnectionId: entry.connectionId, isRestoring: false });
      } catch (err) {
        console.debug('[session] restore failed:', errorMessage(err, String(err)));
        set({ session: null, connections: [], activeConnectionId: null, isRestoring: false });
      }
    },

    restorePopoutSession: async (connectionId, schema) => {
      if (!useAppStore.getState().standalone) return get().restoreSession();
      set({ isRestoring: true, activeConnectionId: connectionId });
      try {
        const answer = await describe(connectionId);
        const entry = buildConnection(answer, `restore:${targetOf(answer)}`, { connectionId });
        if (schema && entry.schemas.includes(schema)) {
          entry.currentSchema = schema;
          freshSchemaRecord(entry.connectionId, schema);
        }
        set({ session: entry, connections: [entry], activeConnectionId: entry.connectionId, isRestoring: false });
        document.title = `${entry.currentDatabase} — ZevrinDB`;
      } catch (err) {
        console.debug('[session] popout restore failed:', errorMessage(err, String(err)));
        set({ activeConnectionId: null });
        await get().restoreSession();
      }
    },

    connect: (request, signal) =>
      replacingConnect(
        (s) => api.connect(request, s),
        (a) => `manual:${text(request.username)}@${targetOf(a)}`,
        {
          signal,
          fallback: 'Connection failed',
          extras: { port: request.port ?? null, username: text(request.username) },
        },
      ),

    connectViaUrlCredentials: (credential, signal) =>
      replacingConnect(
        (s) => api.connectViaUrlCredentials(credential, s),
        (a) => `gateway:${targetOf(a)}`,
        {
          signal,
          fallback: 'Connection failed',
          urlSignIn: true,
        },
      ),

    connectViaGatewayAadToken: (handoff, token, signal) =>
      replacingConnect(
        (s) => api.connectViaGatewayAadToken(handoff, token, s),
        (a) => `gateway:${targetOf(a)}`,
        {
          signal,
          fallback: 'Connection failed',
          urlSignIn: true,
          keep: true,
        },
      ),

    connectDemo: (signal) =>
      replacingConnect(
        (s) => api.connectDemo(false, s),
        () => 'demo',
        { signal, fallback: 'Demo connect failed' },
      ),

    connectViaSavedConnection: async (savedId, signal, accessToken, password) => {
      const previous = { session: get().session, connections: get().connections, activeConnectionId: get().activeConnectionId };
      if (previous.session) workspaceHooks.resetWorkspace();
      const controller = startCurrentConnect(signal);
      set({ isConnecting: true, error: null, switchError: null });
      try {
        const answer = await api.connectPublicSavedConnection(savedId, { accessToken, password }, controller.signal);
        const id = connectionIdOf(answer);
        const entry = buildConnection(await describe(id), `saved:${savedId}`, { connectionId: id });
        installOnly(entry);
      } catch (err) {
        const message = errorMessage(err, 'Connection failed');
        set({
          ...previous,
          isConnecting: false,
          error: message,
          switchError: previous.session ? { message, retryId: savedId } : null,
        });
        throw err;
      } finally {
        endCurrentConnect(controller);
      }
    },

    addConnectionViaSaved: (savedId, signal, accessToken, password) =>
      additionalConnect(
        (s) => api.connectPublicSavedConnection(savedId, { accessToken, password, additive: true }, s),
        () => `saved:${savedId}`,
        { signal, pending: { databaseType: '', label: 'Connecting…' } },
      ),

    addConnectionManual: (request, signal) =>
      additionalConnect(
        (s) => api.connect({ ...request, additive: true }, s),
        (a) => `manual:${text(request.username)}@${targetOf(a)}`,
        {
          signal,
          pending: { databaseType: text(request.type), label: text(request.database) || text(request.host) },
          extras: { port: request.port ?? null, username: text(request.username) },
        },
      ),

    addConnectionDemo: (signal) =>
      additionalConnect(
        (s) => api.connectDemo(true, s),
        (a) => `demo:${text(a.host)}`,
        {
          signal,
          pending: { databaseType: 'sqlite', label: 'Demo Database' },
        },
      ),

    addConnectionForBroadcast: (saved, password) =>
      additionalConnect(
        (s) => api.connectPublicSavedConnection(saved.id, { password, additive: true }, s),
        () => `saved:${saved.id}`,
        { background: true },
      ),

    setActiveConnection: async (connectionId) => {
      const state = get();
      if (state.activeConnectionId === connectionId) return;
      const entry = state.connections.find((c) => c.connectionId === connectionId);
      if (!entry) return;
      const generation = ++switchGeneration;
      await workspaceHooks.flushSave(state.activeConnectionId);
      workspaceHooks.resetWorkspace();
      const current = findEntry(connectionId) ?? entry;
      set({ session: current, activeConnectionId: connectionId, availableDatabases: null, schemaRefreshKey: get().schemaRefreshKey + 1 });
      if (generation !== switchGeneration) return;
      storeUiState(current.currentSchema);
      await workspaceHooks.loadTabs(connectionId);
      if (generation === switchGeneration && current.currentSchema) {
        await assertSchema(connectionId, current.currentSchema, true);
      }
    },

    closeConnection: async (connectionId) => {
      const state = get();
      const entry = state.connections.find((c) => c.connectionId === connectionId);
      if (!entry) return;
      if (state.connections.length === 1) return get().disconnect();
      await workspaceHooks.flushSave(connectionId, { recoverSession: false }).catch(() => undefined);
      await api.disconnect(connectionId).catch(() => undefined);
      workspaceHooks.resetConn(connectionId);
      schemaRecords.delete(connectionId);
      const remaining = get().connections.filter((c) => c.connectionId !== connectionId);
      if (get().activeConnectionId !== connectionId) {
        set({ connections: remaining });
        return;
      }
      set({ connections: remaining });
      if (remaining.length > 0) await switchToRemaining(remaining[0]);
    },

    detachConnection: (connectionId) => {
      const remaining = get().connections.filter((c) => c.connectionId !== connectionId);
      schemaRecords.delete(connectionId);
      if (get().activeConnectionId !== connectionId) {
        set({ connections: remaining });
      } else if (remaining.length > 0) {
        set({ connections: remaining });
        void switchToRemaining(remaining[0]);
      } else {
        set({ connections: [], session: null, activeConnectionId: null, availableDatabases: null });
        removeStorage('local', UI_STATE_KEY);
      }
    },

    cancelCurrentConnect: () => {
      currentConnect?.abort();
      currentConnect = null;
      set({ isConnecting: false, isRestoring: false });
      void api.disconnect().catch(() => undefined);
    },

    disconnect: async () => {
      await workspaceHooks.flushAllSaves({ recoverSession: false }).catch(() => undefined);
      const ids = get().connections.map((c) => c.connectionId);
      if (ids.length === 0) await api.disconnect().catch(() => undefined);
      for (const id of ids) await api.disconnect(id).catch(() => undefined);
      schemaRecords.clear();
      set({ session: null, connections: [], activeConnectionId: null, availableDatabases: null });
      removeStorage('local', UI_STATE_KEY);
    },

    setCurrentSchema: async (name) => {
      const session = get().session;
      if (!session) return;
      const reassert = session.currentSchema === name;
      if (!reassert) {
        updateEntry(session.connectionId, (entry) => ({ ...entry, currentSchema: name }));
        storeUiState(name);
      }
      await assertSchema(session.connectionId, name, reassert);
    },

    loadAvailableDatabases: async () => {
      const cached = get().availableDatabases;
      if (cached) return cached;
      try {
        const answer = await api.listDatabases();
        const list = sortedCaseInsensitive((answer?.databases ?? []).map(text));
        set({ availableDatabases: list });
        return list;
      } catch {
        return [];
      }
    },

    switchDatabase: async (name) => {
      const session = get().session;
      if (!session || session.currentDatabase === name) return;
      set({ isConnecting: true });
      try {
        const answer = await api.switchDatabase(name);
        const schemas = (answer?.schemas ?? []).map(text);
        const sorted = sortedCaseInsensitive(schemas);
        const schema = sorted.find((s) => !isSystemSchema(s)) ?? sorted[0] ?? null;
        freshSchemaRecord(session.connectionId, schema);
        updateEntry(session.connectionId, (entry) => ({
          ...entry,
          schemas,
          currentSchema: schema,
          schemaError: null,
          currentDatabase: name,
          label: `${entry.databaseType}://${entry.host}/${name}`,
        }));
        if (schema) await assertSchema(session.connectionId, schema, false);
        set({ isConnecting: false, schemaRefreshKey: get().schemaRefreshKey + 1 });
        storeUiState(schema);
      } catch (err) {
        set({ isConnecting: false, error: errorMessage(err, 'Failed to switch database') });
        throw err;
      }
    },

    refreshSchema: async () => {
      const session = get().session;
      if (session) {
        try {
          const answer = await api.listSchemas();
          const schemas = Array.isArray(answer) ? answer.map(text) : Array.isArray(answer?.schemas) ? answer.schemas.map(text) : null;
          if (schemas) updateEntry(session.connectionId, (entry) => ({ ...entry, schemas }));
        } catch {
          // the tree keeps what it had
        }
      }
      set({ schemaRefreshKey: get().schemaRefreshKey + 1 });
    },

    revalidateAndReconnect: () => {
      if (revalidation) return revalidation;
      const run = (async () => {
        const session = get().session;
        if (!session) return false;
        try {
          await api.getSession(session.connectionId);
          return true;
        } catch {
          // fall through to a reconnect
        }
        if (session.connectionTag.startsWith('saved:')) {
          const savedId = session.connectionTag.slice('saved:'.length);
          set({ isConnecting: true });
          try {
            const answer = await api.connectPublicSavedConnection(savedId);
            const id = connectionIdOf(answer);
            const entry = buildConnection(await describe(id), `saved:${savedId}`, { connectionId: id });
            installOnly(entry);
            useAppStore.getState().setSessionEnded(false);
            return true;
          } catch {
            // fall through
          }
        }
        set({ session: null, connections: [], activeConnectionId: null, isConnecting: false });
        useAppStore.getState().setSessionEnded(false);
        useAppStore.getState().setReconnectBanner(RECONNECT_BANNER);
        return false;
      })();
      revalidation = run;
      void run.finally(() => {
        if (revalidation === run) revalidation = null;
      });
      return run;
    },

    clearError: () => set({ error: null }),
    dismissSwitchError: () => set({ switchError: null }),
  };
});

// The request procedure reads the session through these, at the moment it asks.
registerSessionFacts({
  standalone: () => useAppStore.getState().standalone,
  desktopApp: () => useAppStore.getState().desktopApp,
  pamMode: () => useAppStore.getState().pamMode,
  locked: () => useLockStore.getState().locked,
  resetting: () => useLockStore.getState().resetting,
  connectionLost: () => useAppStore.getState().connectionLost,
  activeConnectionId: () => useConnectionStore.getState().activeConnectionId,
  sessionTag: () => useConnectionStore.getState().session?.connectionTag ?? null,
  reconnect: () => useConnectionStore.getState().revalidateAndReconnect(),
  setSessionEnded: () => useAppStore.getState().setSessionEnded(true),
  endPamSession: (message) => {
    useAppStore.getState().setTerminalMessage(message);
    useAppStore.getState().setSessionEnded(true);
  },
  setLocked: () => useLockStore.getState().setLocked(true),
  setConnectionLost: (lost) => useAppStore.getState().setConnectionLost(lost),
});
