// The JSON the program's routes take and give, as the route handlers and the
// records they write shape it. Members the server leaves out in some answers
// are optional; the readers beside each screen still supply their defaults.
// ---- connecting ---------------------------------------------------------------

export interface ConnectHost {
  host: string;
  port?: number | null;
}

// What the connect screen sends to /connect and /connect/test.
export interface ConnectRequest {
  type: string;
  host: string;
  port?: number | null;
  username?: string;
  password?: string;
  database?: string;
  ssl_mode?: string;
  user_id?: string;
  hosts?: ConnectHost[];
  advanced_options?: Record<string, unknown> | null;
  additive?: boolean;
  saved_password_id?: string;
  // Older callers and tests read members by name.
  [field: string]: unknown;
}

export interface ConnectAnswer {
  database_type?: string;
  connection_id?: string;
  host?: string;
  database?: string;
}

export interface ConnectionTestAnswer {
  ok?: boolean;
  latency_ms?: number;
  server_version?: string | null;
  driver_mode?: string | null;
  error?: string;
}

// The open session as /session and the connect answers describe it.
export interface SessionSummary {
  connected?: boolean;
  connection_id?: string | null;
  database_type?: string | null;
  host?: string | null;
  database?: string | null;
  schemas?: string[];
  metadata?: DatabaseMetadata | Record<string, never>;
  aad_upn?: string | null;
  oracle_driver_mode?: string | null;
}

export interface EntraStartAnswer {
  flow_id: string;
  auth_url: string;
  opened: boolean;
}

export type EntraPollAnswer = { status: 'pending' } | { status: 'failed'; error: string } | { status: 'ready'; token: string; upn: string | null; expires_in_secs: number | null };

export interface DisconnectAnswer {
  disconnected?: boolean;
}

export interface HeartbeatAnswer {
  ok?: boolean;
  idle_ttl_secs?: number;
}

export interface OracleClientStatus {
  found?: boolean;
}

export interface AppSessionAnswer {
  kind?: string;
}

export interface HealthAnswer {
  status: string;
  version: string;
  commit: string;
  built_at: string;
  storage: string;
  storage_location?: string;
  standalone: boolean;
  desktop: boolean;
  demo_available: boolean;
  vault_protection_disabled: boolean;
  instance_id: string;
  desktop_app: boolean;
  mcp_available: boolean;
}

export interface VersionCheckAnswer {
  latest: string | null;
}

// ---- schema and data ------------------------------------------------------------

export interface TableEntry {
  name: string;
  table_type?: string;
  size_bytes?: number | null;
  row_count_estimate?: number | null;
}

export interface ColumnEntry {
  name: string;
  data_type: string;
  is_primary_key: boolean;
  nullable: boolean;
  default_value?: string | null;
}

export interface ForeignKey {
  name?: string;
  column: string;
  referenced_table: string;
  referenced_column: string;
  referenced_schema?: string | null;
  on_delete?: string | null;
  on_update?: string | null;
}

export interface IndexEntry {
  name: string;
  columns: string[];
  is_unique: boolean;
}

export interface SchemasAnswer {
  schemas?: string[];
}

export interface SchemaChosen {
  schema?: string;
}

export interface TablesAnswer {
  tables?: TableEntry[];
}

export interface ColumnsAnswer {
  columns?: ColumnEntry[];
}

export interface ForeignKeysAnswer {
  foreign_keys?: ForeignKey[];
}

export interface IndexesAnswer {
  indexes?: IndexEntry[];
}

export interface ViewDefinitionAnswer {
  definition?: string | null;
}

export interface DdlAnswer {
  ddl?: string;
}

export interface DatabasesAnswer {
  databases?: string[];
}

export interface SwitchDatabaseAnswer {
  database?: string;
  schemas?: string[];
}

// Table names, then "table.column" entries.
export interface AutocompleteAnswer {
  tables: string[];
  columns: string[];
}

export interface TypeDefinition {
  id: string;
  label: string;
  category: string;
  has_length: boolean;
  has_precision: boolean;
}

// What the table designer and the filter bar offer for one database kind.
export interface DatabaseMetadata {
  database_type: string;
  type_definitions: TypeDefinition[];
  operators: string[];
  capabilities: {
    supports_schemas: boolean;
    supports_database_switch: boolean;
    supports_create_table: boolean;
    supports_foreign_keys: boolean;
    has_separate_databases_and_schemas: boolean;
  };
}

// One statement's result from the query routes.
export interface ExecutionResult {
  type: 'rows' | 'affected' | 'documents';
  columns?: Array<{ name: string; data_type?: string; is_primary_key?: boolean }>;
  rows?: unknown[][];
  truncated?: boolean;
  // The row cap that cut a truncated result.
  row_cap?: number;
  // 'size': the result was cut at the server's byte budget for one result.
  truncated_by?: 'size';
  // For rows: what a statement that returns rows (RETURNING, CALL) changed.
  affected_rows?: number | bigint;
  documents?: unknown[];
  execution_time_ms?: number;
  // How many statements one text ran, when more than one; the result is the last one's.
  statement_count?: number;
}

export interface BroadcastLegAnswer {
  connection_id?: string;
  ok?: boolean;
  duration_ms?: number;
  result?: ExecutionResult;
  error?: { message?: string; code?: string };
}

export interface BroadcastAnswer {
  results?: BroadcastLegAnswer[];
}

export interface HistoryEntry {
  sql: string;
  executed_at: string;
  duration_ms: number;
  success: boolean;
  row_count: number | null;
  // The run was stopped by the user while it ran.
  cancelled?: boolean;
}

export interface HistoryAnswer {
  queries?: HistoryEntry[];
}

export interface ClearedAnswer {
  cleared?: boolean;
}

export interface RowsAnswer {
  columns?: ColumnEntry[];
  rows?: unknown[][];
  total_rows?: number | bigint | null;
  page?: number;
  page_size?: number;
}

export interface UpdateRowRequest {
  primary_key: Record<string, unknown>;
  changes: Record<string, unknown>;
}

// Column values by column name.
export type RowValues = Record<string, unknown>;

export interface InsertedAnswer {
  inserted?: boolean;
}

export interface UpdatedAnswer {
  updated?: boolean;
}

export interface ImportRequest {
  schema: string;
  table: string;
  format: string;
  data: string;
  mode?: string;
}

export interface ImportAnswer {
  rows_imported?: number;
  errors?: unknown[];
}

export interface SavedAnswer {
  saved?: boolean;
}

export interface StoredUiState {
  current_schema?: string | null;
  selected_table?: { schema: string; table: string } | null;
  sidebar_open?: boolean;
  active_tab?: string;
}

export interface StoredGraphState {
  node_positions: Record<string, { x: number; y: number }>;
  viewport?: { x: number; y: number; zoom: number } | null;
}

export interface GraphAnswer {
  nodes: Array<{
    id: string;
    name: string;
    row_count?: number | null;
    columns: Array<{ name: string; data_type: string; is_primary_key: boolean; is_foreign_key: boolean }>;
  }>;
  edges: Array<{ id: string; source: string; target: string; source_column: string; target_column: string; label?: string }>;
}

export interface QueryTabsAnswer {
  tabs?: unknown[];
}

export interface QueryEditorAnswer {
  content?: string;
}

// ---- settings -----------------------------------------------------------------------

// Key combinations in the page's notation.
export interface KeyboardShortcutsWire {
  connectionTabNext: string;
  connectionTabPrevious: string;
  queryTabNext: string;
  queryTabPrevious: string;
}

// The server writes every member; a notice about the storage rides along when there is one.
export interface ProfileSettingsAnswer {
  theme: string;
  font_size: string;
  spacing: string;
  border_radius: string;
  page_size: number;
  query_timeout: number;
  connect_timeout: number;
  read_only: boolean;
  default_select_limit: number;
  disable_animations: boolean;
  preset: string | null;
  idle_timeout_minutes: number;
  keyboard_shortcuts: KeyboardShortcutsWire;
  storage_notice?: string;
}

export type ProfileSettingsPatch = Partial<Omit<ProfileSettingsAnswer, 'storage_notice' | 'keyboard_shortcuts'>> & {
  keyboard_shortcuts?: Partial<KeyboardShortcutsWire>;
};

export interface ScratchpadSummary {
  id: string;
  title?: string;
  updated_at?: string;
  cell_count?: number;
}

export interface ScratchpadsAnswer {
  scratchpads?: ScratchpadSummary[];
}

export interface ScratchpadAnswer {
  id?: string;
  title?: string;
  cells?: unknown;
  updated_at?: string;
}

export interface DeletedAnswer {
  deleted?: boolean;
}

// ---- AI settings ----------------------------------------------------------------------

export interface SavedAIProvider {
  model?: string;
  base_url?: string;
  region?: string;
  project_id?: string;
  keyless?: boolean;
  has_api_key?: boolean;
  has_credentials?: boolean;
  has_custom_headers?: boolean;
}

export interface AISettingsAnswer {
  provider?: string | null;
  model?: string | null;
  providers?: Record<string, SavedAIProvider>;
  max_tables?: number | null;
  autonomous_default?: boolean;
  approve_every_query_default?: boolean;
  has_secret_store?: boolean;
}

export type AISettingsRequest = Record<string, unknown>;

export interface AIPreferencesRequest {
  autonomous_default?: boolean;
  approve_every_query_default?: boolean;
  max_tables?: number | null;
}

export interface AIModelsRequest {
  provider: string;
  base_url?: string;
  api_key?: string;
  keyless?: boolean;
}

export interface AIModelsAnswer {
  models?: string[];
}

export interface BedrockModelsAnswer {
  models?: Array<{ id: string; provider?: string }>;
}

export interface AISecretsAnswer {
  api_key?: string | null;
  credentials?: string | null;
  custom_headers?: Array<{ key?: string; value?: string }> | null;
}

export interface AITestAnswer {
  ok?: boolean;
  error?: string | null;
  reply?: string;
  provider?: string;
  model?: string;
  latencyMs?: number;
}

export interface AIRuntimeProvider {
  provider_type?: string;
  display_name?: string;
  models?: string[];
}

export interface AIProvidersAnswer {
  enabled?: boolean;
  providers?: AIRuntimeProvider[];
}

export interface OkAnswer {
  ok?: boolean;
  disabled?: boolean;
  cleared?: boolean;
}

// ---- MCP ---------------------------------------------------------------------------

export interface McpToolGroups {
  schema?: boolean;
  query?: boolean;
  perf?: boolean;
}

export interface McpClientOverride {
  connection_allowlist?: string[];
  tool_groups?: McpToolGroups;
  default_rows?: number;
}

export interface McpSettingsAnswer {
  enabled?: boolean;
  mode?: string;
  connection_allowlist?: string[];
  tool_groups?: McpToolGroups;
  remember_paired_clients?: boolean;
  tools_while_locked?: boolean;
  default_rows?: number;
  max_rows_cap?: number;
  activity_retention_days?: number;
  activity_max_size_mb?: number;
  client_overrides?: Record<string, McpClientOverride>;
}

export type McpSettingsPatch = Partial<Omit<McpSettingsAnswer, 'client_overrides'>>;

export interface McpClientAnswer {
  client_id: string;
  name?: string;
  pubkey_fingerprint?: string;
  created?: string;
  last_seen?: string;
  revoked?: boolean;
}

export interface McpClientsAnswer {
  clients: McpClientAnswer[];
}

export interface McpOverrideAnswer {
  override?: McpClientOverride;
}

export interface McpPairRequestAnswer {
  pairing_id: string;
  client_name?: string;
  client_version?: string;
  pubkey_fingerprint?: string;
  grant_preview?: { settings?: McpSettingsAnswer; connections?: Array<{ id: string; name: string }> } | null;
}

export interface McpActivityEntryAnswer {
  action?: string;
  details?: string;
  timestamp?: string;
  success?: boolean;
  mcp?: {
    client_name?: string;
    client_id?: string;
    pubkey_fingerprint?: string;
    grant?: string | null;
    while_locked?: boolean;
  };
}

export interface McpActivityAnswer {
  entries: McpActivityEntryAnswer[];
  count: number;
}

export interface McpActivityStatusAnswer {
  size_bytes: number;
  limit_bytes: number;
  full?: boolean;
  retention_days?: number;
}

export interface McpInstallConfigAnswer {
  sidecar_present?: boolean;
  config?: string;
  platform?: string;
  sidecar_path?: string;
}

export interface McpClaudeCodeStatusAnswer {
  available?: boolean;
  already_installed?: boolean;
  timed_out?: boolean;
}

export interface McpClaudeCodeInstallAnswer {
  already_installed?: boolean;
  exit_code?: number | null;
  stdout?: string;
  stderr?: string;
}

export interface McpBundleAnswer {
  path?: string;
  opened?: boolean;
  open_error?: string;
}

// ---- saved connections and vaults ---------------------------------------------------

export interface SavedConnectionVault {
  vault_id?: string;
  vault_name?: string;
  record_uid?: string;
  has_credentials?: boolean;
}

export interface SavedConnectionAnswer {
  id: string;
  name?: string;
  database_type?: string;
  host?: string;
  port?: number | string | null;
  database?: string;
  username?: string;
  has_password?: boolean;
  source?: string;
  vault?: SavedConnectionVault | null;
  advanced_options?: Record<string, unknown> | null;
  ssl_mode?: string | null;
  hosts?: ConnectHost[];
  record_type_override?: string;
  created_at?: string;
  updated_at?: string;
}

// What the editor and the connect screen save.
export type SavedConnectionRequest = Record<string, unknown>;

export interface SavedConnectionSaved {
  id: string;
  saved: boolean;
}

export interface SavedConnectAnswer extends ConnectAnswer {
  connected?: boolean;
}

export interface VaultAnswer {
  vault_id: string;
  name?: string;
  hostname?: string;
  device_id?: string;
}

// ---- storage ----------------------------------------------------------------------------

export interface SyncReportAnswer {
  pushed?: number;
  updated?: number;
  deleted?: number;
  errors?: unknown[];
}

export interface StorageVaultAnswer {
  vault_id?: string;
  vault_name?: string;
  folder_uid?: string;
  record_type_default?: string;
  last_sync_report?: SyncReportAnswer | null;
}

export interface StorageVaultRequest {
  vault_id: string;
  parent_folder_uid?: string | null;
  record_type_default?: string | null;
}

export interface FolderCandidateAnswer {
  folder_uid: string;
  name?: string;
  is_zevrin_drive?: boolean;
}

export interface SyncProgressAnswer {
  in_progress?: boolean;
  completed?: number;
  total?: number;
}

export interface CancelledAnswer {
  cancelled?: boolean;
}

// ---- service ----------------------------------------------------------------------------

export interface PerfProcess {
  pid: string;
  user?: string | null;
  database?: string | null;
  host?: string | null;
  state?: string | null;
  command?: string | null;
  time_seconds?: number | null;
  sql?: string | null;
  wait_type?: string | null;
  blocked_by?: string | null;
  // Set by the kinds that can tell: the server's own process, and whether the user may end it.
  system?: boolean | null;
  killable?: boolean | null;
}

export interface PerfLock {
  pid: string;
  lock_type?: string | null;
  lock_mode?: string | null;
  object?: string | null;
  status?: string | null;
  blocked_by?: string | null;
}

export interface BlockingChain {
  blocker_pid: string;
  blocker_sql?: string | null;
  blocked_pids: string[];
  wait_time_seconds?: number | null;
}

export interface ServerParam {
  name: string;
  value: string;
  description?: string | null;
}

export interface PermissionError {
  area: string;
  message: string;
  required_privilege: string;
  grant_sql: string;
}

export interface PerfSnapshot {
  processes: PerfProcess[];
  locks: PerfLock[];
  blocking_chains: BlockingChain[];
  server_params: ServerParam[];
  connection_stats: { current_connections: number; max_connections: number; idle_connections: number; waiting_on_locks: number };
  permission_errors: PermissionError[];
  stats_collected_since?: string | null;
}

export interface TopQuery {
  digest: string;
  sql_text: string;
  call_count: number;
  avg_exec_ms: number;
  max_exec_ms: number;
  total_exec_ms: number;
  rows_examined: number;
  rows_sent: number;
  no_index_used: number;
  no_good_index_used: number;
  last_seen?: string | null;
}

export interface TopQueriesAnswer {
  queries?: TopQuery[];
  permission_error?: PermissionError | null;
}

export interface ProcessesAnswer {
  processes?: PerfProcess[];
}

export interface KillAnswer {
  pid?: string;
  success?: boolean;
  message?: string;
}

export interface QuerySampleAnswer {
  sql?: string | null;
  reason?: string | null;
}

export interface ResetTopQueriesAnswer {
  success?: boolean;
  permission_error?: PermissionError | null;
}

export interface LogLevelAnswer {
  level?: string;
  file_logging?: boolean;
  log_dir?: string;
}

export interface OpenedAnswer {
  opened?: boolean;
}

export interface LockAnswer {
  locked: boolean;
  has_biometric: boolean;
  idle_timeout_minutes: number;
  mcp_last_activity_secs_ago: number | null;
  mcp_works_while_locked: boolean;
  // Present while locked: why the secrets did not open.
  locked_reason?: string | null;
  // Present in the desktop program.
  keychain?: string;
  keychain_missing?: string | null;
}

export interface LockedAnswer {
  locked: true;
}

export interface UnlockedAnswer {
  unlocked: true;
}

export interface FactoryResetReport {
  master_key_deleted: boolean;
  secrets_file_deleted: boolean;
  files_removed: number;
  legacy_keychain_entries_deleted: number;
  extra_paths_wiped: number;
  errors: string[];
}

export interface QuitAnswer {
  quitting?: boolean;
}
