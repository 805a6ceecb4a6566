// The client's named operations. Every value placed into a path goes through
// `apiPath` (one encoded segment each); query strings through `withQuery`.
import { CONNECTION_HEADER, ensureAppSession, exportDownload, exportToStash, freshApprovalHeaders, health, request, type RequestOptions } from './client';
import { stringifyJson } from './json';
import { apiPath, withQuery } from './path';
import type {
  AIModelsAnswer,
  AIModelsRequest,
  AIPreferencesRequest,
  AIProvidersAnswer,
  AISecretsAnswer,
  AISettingsAnswer,
  AISettingsRequest,
  AITestAnswer,
  AutocompleteAnswer,
  BedrockModelsAnswer,
  BroadcastAnswer,
  CancelledAnswer,
  ClearedAnswer,
  ColumnsAnswer,
  ConnectAnswer,
  ConnectRequest,
  ConnectionTestAnswer,
  DatabasesAnswer,
  DdlAnswer,
  DeletedAnswer,
  DisconnectAnswer,
  EntraPollAnswer,
  EntraStartAnswer,
  ExecutionResult,
  FactoryResetReport,
  FolderCandidateAnswer,
  ForeignKeysAnswer,
  GraphAnswer,
  StoredGraphState,
  HeartbeatAnswer,
  HistoryAnswer,
  ImportAnswer,
  ImportRequest,
  IndexesAnswer,
  InsertedAnswer,
  KillAnswer,
  LockAnswer,
  LockedAnswer,
  LogLevelAnswer,
  McpActivityAnswer,
  McpActivityStatusAnswer,
  McpBundleAnswer,
  McpClaudeCodeInstallAnswer,
  McpClaudeCodeStatusAnswer,
  McpClientOverride,
  McpClientsAnswer,
  McpInstallConfigAnswer,
  McpOverrideAnswer,
  McpPairRequestAnswer,
  McpSettingsAnswer,
  McpSettingsPatch,
  DatabaseMetadata,
  OkAnswer,
  OpenedAnswer,
  OracleClientStatus,
  PerfSnapshot,
  ProcessesAnswer,
  ProfileSettingsAnswer,
  ProfileSettingsPatch,
  QueryEditorAnswer,
  QuerySampleAnswer,
  QueryTabsAnswer,
  QuitAnswer,
  ResetTopQueriesAnswer,
  RowValues,
  RowsAnswer,
  SavedAnswer,
  SavedConnectAnswer,
  SavedConnectionAnswer,
  SavedConnectionRequest,
  SavedConnectionSaved,
  SchemaChosen,
  SchemasAnswer,
  ScratchpadAnswer,
  ScratchpadsAnswer,
  SessionSummary,
  StorageVaultAnswer,
  StorageVaultRequest,
  SwitchDatabaseAnswer,
  SyncProgressAnswer,
  SyncReportAnswer,
  TablesAnswer,
  TopQueriesAnswer,
  UnlockedAnswer,
  StoredUiState,
  UpdateRowRequest,
  UpdatedAnswer,
  VaultAnswer,
  VersionCheckAnswer,
  ViewDefinitionAnswer,
} from './types';

const get = <T = unknown>(path: string, options: RequestOptions = {}) => request<T>(path, options);
const post = <T = unknown>(path: string, body?: unknown, options: RequestOptions = {}) => request<T>(path, { ...options, method: 'POST', body });
const put = <T = unknown>(path: string, body?: unknown, options: RequestOptions = {}) => request<T>(path, { ...options, method: 'PUT', body });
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
  filters?: unknown[] | Record<string, unknown> | null;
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
  connect: (req: ConnectRequest, signal?: AbortSignal) => post<ConnectAnswer>('/connect', req, { signal }),
  testConnection: (req: ConnectRequest, signal?: AbortSignal) => post<ConnectionTestAnswer>('/connect/test', req, { signal }),
  connectViaUrlCredentials: (material: { credentials?: string; handoff?: string }, signal?: AbortSignal) =>
    post<ConnectAnswer>('/auth/url-login', material.handoff !== undefined ? { handoff: material.handoff } : { credentials: material.credentials }, {
      signal,
    }),
  connectViaGatewayAadToken: (handoff: string, aadToken: string, signal?: AbortSignal) => post<ConnectAnswer>('/auth/url-login', { handoff, aad_token: aadToken }, { signal }),
  connectDemo: (additive = false, signal?: AbortSignal) => post<ConnectAnswer>('/demo/connect', additive ? { additive: true } : undefined, { signal }),
  entraStart: (openBrowser: boolean) => post<EntraStartAnswer>('/auth/entra/start', { open_browser: openBrowser }),
  entraCallback: (state: string, code: string) => post<OkAnswer>('/auth/entra/callback', { state, code }),
  entraPoll: (flowId: string, signal?: AbortSignal) => post<EntraPollAnswer>('/auth/entra/poll', { flow_id: flowId }, { signal }),
  disconnect: (connectionId?: string | null) => del<DisconnectAnswer>('/disconnect', { headers: connectionHeader(connectionId), recoverSession: false }),
  heartbeat: (connections: string[]) => post<HeartbeatAnswer>('/heartbeat', connections.length > 0 ? { connections } : undefined),
  oracleClientStatus: () => get<OracleClientStatus>('/oracle/client-status'),
  getSession: (connectionId?: string | null) => get<SessionSummary>('/session', { headers: connectionHeader(connectionId) }),

  // schema and data
  listSchemas: () => get<SchemasAnswer>('/schemas'),
  setSchema: (schema: string) => put<SchemaChosen>(apiPath`/schemas/${schema}/use`),
  listTables: (schema: string, signal?: AbortSignal) => get<TablesAnswer>(apiPath`/schemas/${schema}/tables`, { signal }),
  listColumns: (schema: string, table: string, signal?: AbortSignal) => get<ColumnsAnswer>(apiPath`/schemas/${schema}/tables/${table}/columns`, { signal }),
  listForeignKeys: (schema: string, table: string) => get<ForeignKeysAnswer>(apiPath`/schemas/${schema}/tables/${table}/foreign-keys`),
  listIndexes: (schema: string, table: string) => get<IndexesAnswer>(apiPath`/schemas/${schema}/tables/${table}/indexes`),
  getViewDefinition: (schema: string, table: string) => get<ViewDefinitionAnswer>(apiPath`/schemas/${schema}/tables/${table}/view-definition`),
  getTableDDL: (schema: string, table: string) => get<DdlAnswer>(apiPath`/schemas/${schema}/tables/${table}/ddl`),
  getMetadata: () => get<DatabaseMetadata>('/metadata'),
  listDatabases: () => get<DatabasesAnswer>('/databases'),
  switchDatabase: (database: string) => post<SwitchDatabaseAnswer>('/switch-database', { database }),
  autocomplete: (schema: string | null, prefix: string) => post<AutocompleteAnswer>('/autocomplete', { schema, prefix }),
  executeQuery: (sql: string, signal?: AbortSignal) => queryExecuted(post<ExecutionResult>('/query', { sql }, { signal })),
  broadcastQuery: (sql: string, connectionIds: string[], signal?: AbortSignal) =>
    queryExecuted(post<BroadcastAnswer>('/broadcast-query', { sql, connection_ids: connectionIds }, { signal })),
  executeConfirmed: (sql: string, confirmationToken: string, signal?: AbortSignal) =>
    queryExecuted(post<ExecutionResult>('/query/confirm', { sql, confirm: true, confirmation_token: confirmationToken }, { signal })),
  queryHistory: () => get<HistoryAnswer>('/query/history'),
  clearQueryHistory: () => del<ClearedAnswer>('/query/history'),
  getRows: (schema: string, table: string, q: RowsQuery = {}) =>
    get<RowsAnswer>(
      withQuery(apiPath`/data/${schema}/${table}`, {
        page: q.page,
        page_size: q.pageSize,
        filters: hasFilters(q.filters) ? stringifyJson(q.filters) : undefined,
        skip_count: q.skipCount ? true : undefined,
      }),
    ),
  insertRow: (schema: string, table: string, row: RowValues) => post<InsertedAnswer>(apiPath`/data/${schema}/${table}`, { row }),
  updateRow: (schema: string, table: string, body: UpdateRowRequest, connectionId?: string | null) =>
    put<UpdatedAnswer>(apiPath`/data/${schema}/${table}/update`, body, { headers: connectionHeader(connectionId) }),
  importData: (body: ImportRequest) => post<ImportAnswer>('/import', { ...body, confirm: true }),
  loadUiState: () => get<StoredUiState>('/state/ui'),
  saveUiState: (state: StoredUiState) => post<SavedAnswer>('/state/ui', state),
  getGraph: (schema: string, limit?: number) => get<GraphAnswer>(withQuery(apiPath`/graph/${schema}`, { limit })),
  loadGraphState: (schema: string, connectionId?: string | null) => get<StoredGraphState>(apiPath`/state/graph/${schema}`, { headers: connectionHeader(connectionId) }),
  saveGraphState: (schema: string, state: StoredGraphState, connectionId?: string | null) =>
    post<SavedAnswer>(apiPath`/state/graph/${schema}`, state, { headers: connectionHeader(connectionId) }),
  loadQueryEditor: (connectionId?: string | null) => get<QueryEditorAnswer>('/state/query-editor', { headers: connectionHeader(connectionId) }),
  saveQueryEditor: (content: string) => post<SavedAnswer>('/state/query-editor', { content }),
  loadQueryTabs: (connectionId?: string | null, recoverSession = true) => get<QueryTabsAnswer>('/state/query-tabs', { headers: connectionHeader(connectionId), recoverSession }),
  saveQueryTabs: (tabs: unknown, connectionId?: string | null, recoverSession = true) =>
    post<SavedAnswer>('/state/query-tabs', { tabs }, { headers: connectionHeader(connectionId), recoverSession }),

  // settings
  loadSettings: () => get<ProfileSettingsAnswer>('/settings'),
  saveSettings: (patch: ProfileSettingsPatch) => post<SavedAnswer>('/settings', patch),
  loadPublicSettings: () => get<ProfileSettingsAnswer>('/settings-public'),
  listScratchpads: (connectionId?: string | null) => get<ScratchpadsAnswer>('/scratchpads', { headers: connectionHeader(connectionId) }),
  getScratchpad: (id: string, connectionId?: string | null) => get<ScratchpadAnswer>(apiPath`/scratchpads/${id}`, { headers: connectionHeader(connectionId) }),
  saveScratchpad: (id: string, title: string, cells: unknown, connectionId?: string | null) =>
    put<SavedAnswer>(apiPath`/scratchpads/${id}`, { title, cells }, { headers: connectionHeader(connectionId) }),
  deleteScratchpad: (id: string) => del<DeletedAnswer>(apiPath`/scratchpads/${id}`),

  // AI settings
  loadAISettings: () => get<AISettingsAnswer>('/settings/ai'),
  loadPublicAISettings: () => get<AISettingsAnswer>('/settings/ai-public'),
  saveAISettings: (body: AISettingsRequest) => approved<SavedAnswer>('POST', '/settings/ai', body),
  saveAIPreferences: (body: AIPreferencesRequest) => approved<SavedAnswer>('POST', '/settings/ai/preferences', body),
  disableAI: () => approved<OkAnswer>('DELETE', '/settings/ai'),
  clearAllAISettings: () => approved<OkAnswer>('DELETE', '/settings/ai/all'),
  clearAIProviderSettings: (provider: string) => approved<OkAnswer>('DELETE', apiPath`/settings/ai/providers/${provider}`),
  discoverAIModels: (body: AIModelsRequest) => approved<AIModelsAnswer>('POST', '/settings/ai/models', body),
  revealAISecrets: (provider: string) => approved<AISecretsAnswer>('GET', apiPath`/settings/ai/providers/${provider}/secrets`),
  listBedrockModels: (region: string, apiKey?: string) => approved<BedrockModelsAnswer>('POST', '/settings/ai/bedrock/models', { region, api_key: apiKey }),
  testAIConnection: (body: AISettingsRequest) => approved<AITestAnswer>('POST', '/settings/ai/test', body),
  reloadAI: () => approved<OkAnswer>('POST', '/ai/reload'),
  aiProviders: () => get<AIProvidersAnswer>('/ai/providers'),

  // MCP
  loadMcpSettings: () => get<McpSettingsAnswer>('/mcp/settings'),
  saveMcpSettings: (patch: McpSettingsPatch) => approved<McpSettingsAnswer>('POST', '/mcp/settings', patch),
  listMcpClients: () => get<McpClientsAnswer>('/mcp/clients'),
  revokeMcpClient: (clientId: string) => approved<OkAnswer>('POST', apiPath`/mcp/clients/${clientId}/revoke`),
  revokeAllMcpClients: () => approved<OkAnswer>('POST', '/mcp/clients/revoke-all'),
  setMcpClientOverride: (clientId: string, override: McpClientOverride) => approved<McpOverrideAnswer>('PUT', apiPath`/mcp/settings/overrides/${clientId}`, override),
  deleteMcpClientOverride: (clientId: string) => approved<OkAnswer>('DELETE', apiPath`/mcp/settings/overrides/${clientId}`),
  listMcpPairRequests: () => approved<McpPairRequestAnswer[]>('GET', '/mcp/pair-requests'),
  respondMcpPairing: (pairingId: string, approve: boolean) => approved<OkAnswer>('POST', apiPath`/mcp/pair/${pairingId}/respond`, { approve }),
  listMcpActivity: (limit?: number) => get<McpActivityAnswer>(withQuery('/mcp/activity', { limit })),
  getMcpActivityStatus: () => get<McpActivityStatusAnswer>('/mcp/activity/status'),
  clearMcpActivity: () => approved<ClearedAnswer>('DELETE', '/mcp/activity'),
  getMcpInstallConfig: () => get<McpInstallConfigAnswer>('/mcp/install/config'),
  getMcpClaudeCodeStatus: () => get<McpClaudeCodeStatusAnswer>('/mcp/install/claude-code'),
  installClaudeCode: () => approved<McpClaudeCodeInstallAnswer>('POST', '/mcp/install/claude-code'),
  emitMcpInstallBundle: (open: boolean) => approved<McpBundleAnswer>('POST', '/mcp/install/mcpb', { open }),

  // saved connections and vaults
  listSavedConnections: () => get<SavedConnectionAnswer[]>('/connections/saved'),
  saveSavedConnection: (body: SavedConnectionRequest) => post<SavedConnectionSaved>('/connections/saved', body),
  deleteSavedConnection: (id: string) => del<DeletedAnswer>(apiPath`/connections/saved/${id}`),
  saveCurrentConnection: (name?: string) => post<SavedConnectionSaved>('/connections/saved/from-session', name ? { name } : {}),
  connectSavedConnection: (id: string, password?: string, signal?: AbortSignal) =>
    post<SavedConnectAnswer>(apiPath`/connections/saved/${id}/connect`, password !== undefined ? { password } : undefined, { signal }),
  listPublicSavedConnections: () => get<SavedConnectionAnswer[]>('/connections/saved-public'),
  connectPublicSavedConnection: (id: string, opts: { accessToken?: string; password?: string; additive?: boolean } = {}, signal?: AbortSignal) =>
    post<SavedConnectAnswer>(
      withQuery(apiPath`/connections/saved-public/${id}/connect`, { additive: opts.additive ? 'true' : undefined }),
      opts.accessToken !== undefined ? { access_token: opts.accessToken } : opts.password !== undefined ? { password: opts.password } : undefined,
      { signal },
    ),
  listVaults: () => get<VaultAnswer[]>('/zevrin-vault'),
  addVault: (name: string, token: string) => post<VaultAnswer>('/zevrin-vault', { name, token }),
  listPublicVaults: () => get<VaultAnswer[]>('/zevrin-vault-public'),
  addPublicVault: (name: string, token: string) => post<VaultAnswer>('/zevrin-vault-public', { name, token }),
  removeVault: (id: string) => del<DeletedAnswer>(apiPath`/zevrin-vault/${id}`),
  refreshVault: (id: string) => post<SavedConnectionAnswer[]>(apiPath`/zevrin-vault/${id}/refresh`),
  removePublicVault: (id: string) => del<DeletedAnswer>(apiPath`/zevrin-vault-public/${id}`),
  refreshPublicVault: (id: string) => post<SavedConnectionAnswer[]>(apiPath`/zevrin-vault-public/${id}/refresh`),

  // storage
  getStorageVault: () => get<StorageVaultAnswer | null>('/storage/vault'),
  setStorageVault: (body: StorageVaultRequest) => post<StorageVaultAnswer | null>('/storage/vault', body),
  clearStorageVault: () => del<ClearedAnswer>('/storage/vault'),
  listStorageFolderCandidates: (vaultId: string) => get<FolderCandidateAnswer[]>(withQuery('/storage/vault/folders', { vault_id: vaultId })),
  setStorageRecordType: (recordType: string) => request<StorageVaultAnswer | null>('/storage/vault/record-type', { method: 'PATCH', body: { record_type_default: recordType } }),
  syncStorage: () => post<SyncReportAnswer>('/storage/sync'),
  cancelStorageSync: () => post<CancelledAnswer>('/storage/sync/cancel'),
  getStorageSyncProgress: () => get<SyncProgressAnswer>('/storage/sync/progress'),
  deleteLocalStorage: () => del<DeletedAnswer>('/storage/local'),

  // service
  versionCheck: () => get<VersionCheckAnswer>('/version-check'),
  perfSnapshot: () => get<PerfSnapshot>('/perf/snapshot'),
  perfProcesses: () => get<ProcessesAnswer>('/perf/processes'),
  perfTopQueries: (sortCol: string, sortDir: string, hours?: number) =>
    get<TopQueriesAnswer>(withQuery('/perf/top-queries', { sort_col: sortCol, sort_dir: sortDir, hours: hours && hours > 0 ? hours : undefined })),
  // The server takes process ids as text only.
  perfKill: (pid: string) => post<KillAnswer>('/perf/kill', { pid: String(pid) }),
  perfKillBatch: (pids: string[]) => post<KillAnswer[]>('/perf/kill-batch', { pids: pids.map(String) }),
  perfQuerySample: (digest: string) => get<QuerySampleAnswer>(withQuery('/perf/query-sample', { digest })),
  perfResetTopQueryStats: () => post<ResetTopQueriesAnswer>('/perf/reset-top-query-stats'),
  getLogLevel: () => get<LogLevelAnswer>('/debug/log-level'),
  setLogLevel: (level: string) => post<LogLevelAnswer>('/debug/log-level', { level }),
  openLogDir: () => post<OpenedAnswer>('/debug/open-log-dir'),
  openExternalUrl: (url: string) => post<OpenedAnswer>('/debug/open-url', { url }),
  getLock: (signal?: AbortSignal) => get<LockAnswer>('/lock', { signal }),
  lockNow: (signal?: AbortSignal) => post<LockedAnswer>('/lock', undefined, { signal }),
  unlockApp: () => post<UnlockedAnswer>('/lock/unlock'),
  factoryReset: () => post<FactoryResetReport>('/reset/factory'),
  quitApp: () => post<QuitAnswer>('/quit'),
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
