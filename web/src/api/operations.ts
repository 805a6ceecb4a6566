// The client's named operations. Every value placed into a path goes through
// `apiPath` (one encoded segment each); query strings through `withQuery`.
import {
  CONNECTION_HEADER,
  ensureAppSession,
  exportDownload,
  exportToStash,
  freshApprovalHeaders,
  health,
  request,
  type RequestOptions,
} from './client';
import { stringifyJson } from './json';
import { apiPath, withQuery } from './path';

type Obj = Record<string, unknown>;

const get = <T = unknown>(path: string, options: RequestOptions = {}) => request<T>(path, options);
const post = <T = unknown>(path: string, body?: unknown, options: RequestOptions = {}) =>
  request<T>(path, { ...options, method: 'POST', body });
const put = <T = unknown>(path: string, body?: unknown, options: RequestOptions = {}) =>
  request<T>(path, { ...options, method: 'PUT', body });
const del = <T = unknown>(path: string, options: RequestOptions = {}) => request<T>(path, { ...options, method: 'DELETE' });

const connectionHeader = (id?: string | null): Record<string, string> => (id ? { [CONNECTION_HEADER]: id } : {});

async function approved<T>(method: string, path: string, body?: unknown): Promise<T> {
  const headers = await freshApprovalHeaders();
  return request<T>(path, { method, body, headers });
}

function queryExecuted<T>(pending: Promise<T>): Promise<T> {
  return pending.then((result) => {
    window.dispatchEvent(new Event('zevrindb-query-executed'));
    return result;
  });
}

export interface RowsQuery {
  page?: number;
  pageSize?: number;
  filters?: unknown[] | Obj | null;
  skipCount?: boolean;
}

function hasFilters(filters: RowsQuery['filters']): boolean {
  if (!filters) return false;
  return Array.isArray(filters) ? filters.length > 0 : Object.keys(filters).length > 0;
}

const operations = {
  health,
  exportDownload,
  exportToStash,
  ensureAppSession,

  // connecting
  connect: (req: Obj, signal?: AbortSignal) => post<Obj>('/connect', req, { signal }),
  testConnection: (req: Obj, signal?: AbortSignal) => post<Obj>('/connect/test', req, { signal }),
  connectViaUrlCredentials: (material: { credentials?: string; handoff?: string }, signal?: AbortSignal) =>
    post<Obj>('/auth/url-login', material.handoff !== undefined ? { handoff: material.handoff } : { credentials: material.credentials }, {
      signal,
    }),
  connectViaGatewayAadToken: (handoff: string, aadToken: string, signal?: AbortSignal) =>
    post<Obj>('/auth/url-login', { handoff, aad_token: aadToken }, { signal }),
  connectDemo: (additive = false, signal?: AbortSignal) =>
    post<Obj>('/demo/connect', additive ? { additive: true } : undefined, { signal }),
  entraStart: (openBrowser: boolean) => post<Obj>('/auth/entra/start', { open_browser: openBrowser }),
  entraCallback: (state: string, code: string) => post<Obj>('/auth/entra/callback', { state, code }),
  entraPoll: (flowId: string, signal?: AbortSignal) => post<Obj>('/auth/entra/poll', { flow_id: flowId }, { signal }),
  disconnect: (connectionId?: string | null) =>
    del<Obj>('/disconnect', { headers: connectionHeader(connectionId), recoverSession: false }),
  heartbeat: (connections: string[]) =>
    post<Obj>('/heartbeat', connections.length > 0 ? { connections } : undefined),
  oracleClientStatus: () => get<Obj>('/oracle/client-status'),
  getSession: (connectionId?: string | null) => get<Obj>('/session', { headers: connectionHeader(connectionId) }),

  // schema and data
  listSchemas: () => get<Obj>('/schemas'),
  setSchema: (schema: string) => put<Obj>(apiPath`/schemas/${schema}/use`),
  listTables: (schema: string) => get<unknown>(apiPath`/schemas/${schema}/tables`),
  listColumns: (schema: string, table: string) => get<unknown>(apiPath`/schemas/${schema}/tables/${table}/columns`),
  listForeignKeys: (schema: string, table: string) => get<unknown>(apiPath`/schemas/${schema}/tables/${table}/foreign-keys`),
  listIndexes: (schema: string, table: string) => get<unknown>(apiPath`/schemas/${schema}/tables/${table}/indexes`),
  getViewDefinition: (schema: string, table: string) => get<unknown>(apiPath`/schemas/${schema}/tables/${table}/view-definition`),
  getTableDDL: (schema: string, table: string) => get<unknown>(apiPath`/schemas/${schema}/tables/${table}/ddl`),
  getMetadata: () => get<Obj>('/metadata'),
  listDatabases: () => get<Obj>('/databases'),
  switchDatabase: (database: string) => post<Obj>('/switch-database', { database }),
  autocomplete: (schema: string | null, prefix: string) => post<unknown>('/autocomplete', { schema, prefix }),
  executeQuery: (sql: string, signal?: AbortSignal) => queryExecuted(post<Obj>('/query', { sql }, { signal })),
  broadcastQuery: (sql: string, connectionIds: string[], signal?: AbortSignal) =>
    queryExecuted(post<Obj>('/broadcast-query', { sql, connection_ids: connectionIds }, { signal })),
  executeConfirmed: (sql: string, confirmationToken: string, signal?: AbortSignal) =>
    queryExecuted(post<Obj>('/query/confirm', { sql, confirm: true, confirmation_token: confirmationToken }, { signal })),
  queryHistory: () => get<unknown>('/query/history'),
  clearQueryHistory: () => del<unknown>('/query/history'),
  getRows: (schema: string, table: string, q: RowsQuery = {}) =>
    get<Obj>(
      withQuery(apiPath`/data/${schema}/${table}`, {
        page: q.page,
        page_size: q.pageSize,
        filters: hasFilters(q.filters) ? stringifyJson(q.filters) : undefined,
        skip_count: q.skipCount ? true : undefined,
      }),
    ),
  insertRow: (schema: string, table: string, row: Obj) => post<Obj>(apiPath`/data/${schema}/${table}`, { row }),
  updateRow: (schema: string, table: string, body: Obj, connectionId?: string | null) =>
    put<Obj>(apiPath`/data/${schema}/${table}/update`, body, { headers: connectionHeader(connectionId) }),
  importData: (body: Obj) => post<Obj>('/import', { ...body, confirm: true }),
  loadUiState: () => get<Obj>('/state/ui'),
  saveUiState: (state: Obj) => post<Obj>('/state/ui', state),
  getGraph: (schema: string, limit?: number) => get<Obj>(withQuery(apiPath`/graph/${schema}`, { limit })),
  loadGraphState: (schema: string, connectionId?: string | null) =>
    get<Obj>(apiPath`/state/graph/${schema}`, { headers: connectionHeader(connectionId) }),
  saveGraphState: (schema: string, state: Obj, connectionId?: string | null) =>
    post<Obj>(apiPath`/state/graph/${schema}`, state, { headers: connectionHeader(connectionId) }),
  loadQueryEditor: (connectionId?: string | null) => get<Obj>('/state/query-editor', { headers: connectionHeader(connectionId) }),
  saveQueryEditor: (content: string) => post<Obj>('/state/query-editor', { content }),
  loadQueryTabs: (connectionId?: string | null, recoverSession = true) =>
    get<Obj>('/state/query-tabs', { headers: connectionHeader(connectionId), recoverSession }),
  saveQueryTabs: (tabs: unknown, connectionId?: string | null, recoverSession = true) =>
    post<Obj>('/state/query-tabs', { tabs }, { headers: connectionHeader(connectionId), recoverSession }),

  // settings
  loadSettings: () => get<Obj>('/settings'),
  saveSettings: (patch: Obj) => post<Obj>('/settings', patch),
  loadPublicSettings: () => get<Obj>('/settings-public'),
  listScratchpads: () => get<unknown>('/scratchpads'),
  getScratchpad: (id: string, connectionId?: string | null) =>
    get<Obj>(apiPath`/scratchpads/${id}`, { headers: connectionHeader(connectionId) }),
  saveScratchpad: (id: string, title: string, cells: unknown, connectionId?: string | null) =>
    put<Obj>(apiPath`/scratchpads/${id}`, { title, cells }, { headers: connectionHeader(connectionId) }),
  deleteScratchpad: (id: string) => del<Obj>(apiPath`/scratchpads/${id}`),

  // AI settings
  loadAISettings: () => get<Obj>('/settings/ai'),
  loadPublicAISettings: () => get<Obj>('/settings/ai-public'),
  saveAISettings: (body: Obj) => approved<Obj>('POST', '/settings/ai', body),
  saveAIPreferences: (body: { autonomous_default?: boolean; approve_every_query_default?: boolean; max_tables?: number | null }) =>
    approved<Obj>('POST', '/settings/ai/preferences', body),
  disableAI: () => approved<Obj>('DELETE', '/settings/ai'),
  clearAllAISettings: () => approved<Obj>('DELETE', '/settings/ai/all'),
  clearAIProviderSettings: (provider: string) => approved<Obj>('DELETE', apiPath`/settings/ai/providers/${provider}`),
  discoverAIModels: (body: { provider: string; base_url?: string; api_key?: string; keyless?: boolean }) =>
    approved<Obj>('POST', '/settings/ai/models', body),
  revealAISecrets: (provider: string) => approved<Obj>('GET', apiPath`/settings/ai/providers/${provider}/secrets`),
  listBedrockModels: (region: string, apiKey?: string) =>
    approved<Obj>('POST', '/settings/ai/bedrock/models', { region, api_key: apiKey }),
  testAIConnection: (body: Obj) => approved<Obj>('POST', '/settings/ai/test', body),
  reloadAI: () => approved<Obj>('POST', '/ai/reload'),
  aiProviders: () => get<unknown>('/ai/providers'),

  // MCP
  loadMcpSettings: () => get<Obj>('/mcp/settings'),
  saveMcpSettings: (patch: Obj) => approved<Obj>('POST', '/mcp/settings', patch),
  listMcpClients: () => get<unknown>('/mcp/clients'),
  revokeMcpClient: (clientId: string) => approved<Obj>('POST', apiPath`/mcp/clients/${clientId}/revoke`),
  revokeAllMcpClients: () => approved<Obj>('POST', '/mcp/clients/revoke-all'),
  setMcpClientOverride: (clientId: string, override: Obj) =>
    approved<Obj>('PUT', apiPath`/mcp/settings/overrides/${clientId}`, override),
  deleteMcpClientOverride: (clientId: string) => approved<Obj>('DELETE', apiPath`/mcp/settings/overrides/${clientId}`),
  listMcpPairRequests: () => approved<unknown>('GET', '/mcp/pair-requests'),
  respondMcpPairing: (pairingId: string, approve: boolean) =>
    approved<Obj>('POST', apiPath`/mcp/pair/${pairingId}/respond`, { approve }),
  listMcpActivity: (limit?: number) => get<unknown>(withQuery('/mcp/activity', { limit })),
  getMcpActivityStatus: () => get<Obj>('/mcp/activity/status'),
  clearMcpActivity: () => approved<Obj>('DELETE', '/mcp/activity'),
  getMcpInstallConfig: () => get<Obj>('/mcp/install/config'),
  getMcpClaudeCodeStatus: () => get<Obj>('/mcp/install/claude-code'),
  installClaudeCode: () => approved<Obj>('POST', '/mcp/install/claude-code'),
  emitMcpInstallBundle: (open: boolean) => approved<Obj>('POST', '/mcp/install/mcpb', { open }),

  // saved connections and vaults
  listSavedConnections: () => get<unknown>('/connections/saved'),
  saveSavedConnection: (body: Obj) => post<Obj>('/connections/saved', body),
  deleteSavedConnection: (id: string) => del<Obj>(apiPath`/connections/saved/${id}`),
  saveCurrentConnection: (name?: string) => post<Obj>('/connections/saved/from-session', name ? { name } : {}),
  connectSavedConnection: (id: string, password?: string, signal?: AbortSignal) =>
    post<Obj>(apiPath`/connections/saved/${id}/connect`, password !== undefined ? { password } : undefined, { signal }),
  listPublicSavedConnections: () => get<unknown>('/connections/saved-public'),
  connectPublicSavedConnection: (
    id: string,
    opts: { accessToken?: string; password?: string; additive?: boolean } = {},
    signal?: AbortSignal,
  ) =>
    post<Obj>(
      withQuery(apiPath`/connections/saved-public/${id}/connect`, { additive: opts.additive ? 'true' : undefined }),
      opts.accessToken !== undefined
        ? { access_token: opts.accessToken }
        : opts.password !== undefined
          ? { password: opts.password }
          : undefined,
      { signal },
    ),
  listVaults: () => get<unknown>('/zevrin-vault'),
  addVault: (name: string, token: string) => post<Obj>('/zevrin-vault', { name, token }),
  listPublicVaults: () => get<unknown>('/zevrin-vault-public'),
  addPublicVault: (name: string, token: string) => post<Obj>('/zevrin-vault-public', { name, token }),
  removeVault: (id: string) => del<Obj>(apiPath`/zevrin-vault/${id}`),
  refreshVault: (id: string) => post<Obj>(apiPath`/zevrin-vault/${id}/refresh`),
  removePublicVault: (id: string) => del<Obj>(apiPath`/zevrin-vault-public/${id}`),
  refreshPublicVault: (id: string) => post<Obj>(apiPath`/zevrin-vault-public/${id}/refresh`),

  // storage
  getStorageVault: () => get<Obj>('/storage/vault'),
  setStorageVault: (body: { vault_id: string; parent_folder_uid?: string | null; record_type_default?: string | null }) =>
    post<Obj>('/storage/vault', body),
  clearStorageVault: () => del<Obj>('/storage/vault'),
  listStorageFolderCandidates: (vaultId: string) => get<unknown>(withQuery('/storage/vault/folders', { vault_id: vaultId })),
  setStorageRecordType: (recordType: string) =>
    request<Obj>('/storage/vault/record-type', { method: 'PATCH', body: { record_type_default: recordType } }),
  syncStorage: () => post<Obj>('/storage/sync'),
  cancelStorageSync: () => post<Obj>('/storage/sync/cancel'),
  getStorageSyncProgress: () => get<Obj>('/storage/sync/progress'),
  deleteLocalStorage: () => del<Obj>('/storage/local'),

  // service
  versionCheck: () => get<Obj>('/version-check'),
  perfSnapshot: () => get<Obj>('/perf/snapshot'),
  perfProcesses: () => get<unknown>('/perf/processes'),
  perfTopQueries: (sortCol: string, sortDir: string, hours?: number) =>
    get<unknown>(withQuery('/perf/top-queries', { sort_col: sortCol, sort_dir: sortDir, hours: hours && hours > 0 ? hours : undefined })),
  // The server takes process ids as text only.
  perfKill: (pid: string) => post<Obj>('/perf/kill', { pid: String(pid) }),
  perfKillBatch: (pids: string[]) => post<Obj>('/perf/kill-batch', { pids: pids.map(String) }),
  perfQuerySample: (digest: string) => get<Obj>(withQuery('/perf/query-sample', { digest })),
  perfResetTopQueryStats: () => post<Obj>('/perf/reset-top-query-stats'),
  getLogLevel: () => get<{ level?: string; file_logging?: boolean }>('/debug/log-level'),
  setLogLevel: (level: string) => post<Obj>('/debug/log-level', { level }),
  openLogDir: () => post<Obj>('/debug/open-log-dir'),
  openExternalUrl: (url: string) => post<Obj>('/debug/open-url', { url }),
  getLock: (signal?: AbortSignal) => get<Obj>('/lock', { signal }),
  lockNow: (signal?: AbortSignal) => post<Obj>('/lock', undefined, { signal }),
  unlockApp: () => post<Obj>('/lock/unlock'),
  factoryReset: () => post<Obj>('/reset/factory'),
  quitApp: () => post<Obj>('/quit'),
};

// A name refused by the path encoder surfaces as a rejected promise, like
// every other failure, instead of a throw at the call.
function rejectingThrows<T extends Record<string, (...args: never[]) => unknown>>(ops: T): T {
  const out: Record<string, unknown> = {};
  for (const [name, fn] of Object.entries(ops)) {
    out[name] = (...args: never[]) => {
      try {
        return fn(...args);
      } catch (err) {
        return Promise.reject(err);
      }
    };
  }
  return out as T;
}

export const api = rejectingThrows(operations);
export type Api = typeof api;
