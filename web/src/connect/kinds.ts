// The database kinds a connection can take, in the order the kind selector shows.
export type DbKind = 'mysql' | 'postgres' | 'sqlite' | 'mssql' | 'oracle' | 'redshift' | 'dynamodb' | 'mongodb';
export type KindFamily = 'sql' | 'document' | 'keyvalue';

export interface KindInfo {
  value: DbKind;
  label: string;
  defaultPort: number | null;
  group: 'SQL' | 'Key-Value' | 'Document';
}

export const DB_KINDS: KindInfo[] = [
  { value: 'mysql', label: 'MySQL', defaultPort: 3306, group: 'SQL' },
  { value: 'postgres', label: 'PostgreSQL', defaultPort: 5432, group: 'SQL' },
  { value: 'sqlite', label: 'SQLite', defaultPort: null, group: 'SQL' },
  { value: 'mssql', label: 'SQL Server', defaultPort: 1433, group: 'SQL' },
  { value: 'oracle', label: 'Oracle', defaultPort: 1521, group: 'SQL' },
  { value: 'redshift', label: 'Amazon Redshift', defaultPort: 5439, group: 'SQL' },
  { value: 'dynamodb', label: 'Amazon DynamoDB', defaultPort: null, group: 'Key-Value' },
  { value: 'mongodb', label: 'MongoDB', defaultPort: 27017, group: 'Document' },
];

export function kindInfo(kind: string): KindInfo | undefined {
  return DB_KINDS.find((k) => k.value === kind);
}

export function isKind(kind: unknown): kind is DbKind {
  return typeof kind === 'string' && kindInfo(kind) !== undefined;
}

export function defaultPortText(kind: string): string {
  const port = kindInfo(kind)?.defaultPort;
  return port === null || port === undefined ? '' : String(port);
}

export function kindFamily(kind: string): KindFamily {
  if (kind === 'mongodb') return 'document';
  if (kind === 'dynamodb') return 'keyvalue';
  return 'sql';
}

export function kindLabel(kind: string): string {
  return kindInfo(kind)?.label ?? kind;
}

// The regional endpoint host shown in the read-only Host field of DynamoDB.
export function dynamoEndpointHost(region: string): string {
  const r = region.trim();
  return r ? `dynamodb.${r}.amazonaws.com` : '';
}
