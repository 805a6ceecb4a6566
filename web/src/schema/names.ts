// Names as the tree places and copies them, and the databases a server keeps for itself.
import type { SessionSummary } from '../api/types';
import { quoteIdentifier, sqlFamilyOf } from '../grid/sqlText';
import { nameAndHost } from '../workspace/ConnectionStrip';
import type { OpenConnection } from '../stores/connection';

// Servers that keep databases and schemas apart get the database selector
// and database-qualified names; the flag sits among the session's capabilities.
export function keepsDatabasesApart(metadata: SessionSummary['metadata']): boolean {
  return !!metadata && 'capabilities' in metadata && metadata.capabilities.has_separate_databases_and_schemas;
}

export function quoteName(name: string, databaseType: string | null | undefined): string {
  return quoteIdentifier(name, sqlFamilyOf(databaseType));
}

export function qualifiedName(parts: Array<string | null | undefined>, databaseType: string | null | undefined): string {
  return parts
    .filter((p): p is string => typeof p === 'string' && p !== '')
    .map((p) => quoteName(p, databaseType))
    .join('.');
}

const SYSTEM: Record<string, string[]> = {
  mssql: ['master', 'tempdb', 'model', 'msdb'],
  sqlserver: ['master', 'tempdb', 'model', 'msdb'],
  'sql-server': ['master', 'tempdb', 'model', 'msdb'],
  redshift: ['rdsadmin', 'awsdatacatalog', 'padb_harvest'],
  postgres: ['rdsadmin'],
  postgresql: ['rdsadmin'],
};

// User databases first, then the server's own.
export function splitDatabases(names: string[], databaseType: string | null | undefined): { user: string[]; system: string[] } {
  const system = new Set((SYSTEM[(databaseType ?? '').toLowerCase()] ?? []).map((n) => n.toLowerCase()));
  return {
    user: names.filter((n) => !system.has(n.toLowerCase())),
    system: names.filter((n) => system.has(n.toLowerCase())),
  };
}

export function familyWords(databaseType: string | null | undefined): { noSchemas: string; noTables: string } {
  const t = (databaseType ?? '').toLowerCase();
  if (t === 'mongodb') return { noSchemas: 'No databases', noTables: '(no collections)' };
  if (t === 'dynamodb') return { noSchemas: 'No databases', noTables: '(no keys)' };
  return { noSchemas: 'No schemas', noTables: '(no tables)' };
}

export function schemaErrorText(err: { schema: string; appliedSchema: string | null; message: string }): string {
  const still = err.appliedSchema && err.appliedSchema !== err.schema ? ` (still using "${err.appliedSchema}")` : '';
  return `Couldn't switch to "${err.schema}"${still}: ${err.message}`;
}

export interface TreeSchema {
  name: string;
  tables: Array<{ name: string }> | undefined;
}

// What a filter keeps: a schema whose name matches with all its tables, or
// the matching tables of any other schema.
export function filterTree<T extends TreeSchema>(schemas: T[], filter: string): Array<T & { shown: T['tables'] }> {
  const f = filter.trim().toLowerCase();
  if (!f) return schemas.map((s) => ({ ...s, shown: s.tables }));
  const out: Array<T & { shown: T['tables'] }> = [];
  for (const s of schemas) {
    if (s.name.toLowerCase().includes(f)) out.push({ ...s, shown: s.tables });
    else {
      const hits = (s.tables ?? []).filter((t) => t.name.toLowerCase().includes(f));
      if (hits.length) out.push({ ...s, shown: hits as T['tables'] });
    }
  }
  return out;
}

// The tree's top row. Where the server's databases are the schemas under it
// (MySQL, MariaDB), the row is the server, so that the database is not shown
// twice; a SQLite file goes by its name, its path in the tooltip.
export function treeRoot(s: Pick<OpenConnection, 'databaseType' | 'currentDatabase' | 'label' | 'host' | 'schemas' | 'metadata'>): {
  label: string;
  title: string;
  server: boolean;
} {
  if (s.databaseType.toLowerCase() === 'sqlite') {
    const { name, host } = nameAndHost(s);
    return { label: name || 'database', title: host || name || 'database', server: false };
  }
  if (!keepsDatabasesApart(s.metadata) && s.host && s.currentDatabase && s.schemas.includes(s.currentDatabase)) {
    return { label: s.host, title: `${s.databaseType} server ${s.host}`, server: true };
  }
  const label = s.currentDatabase || s.label || s.host || 'database';
  return { label, title: label, server: false };
}
