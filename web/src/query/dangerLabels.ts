// How the danger labels of a held statement read in the confirmation dialog.
const TEXTS: Record<string, string> = {
  NON_READ_ONLY: 'May modify data',
  DROP: 'Drops a database object',
  TRUNCATE: 'Truncates a table',
  DELETE_WITHOUT_WHERE: 'Deletes all rows (no WHERE clause)',
  UPDATE_WITHOUT_WHERE: 'Updates all rows (no WHERE clause)',
  DYNAMIC_SQL: 'Runs dynamically built SQL',
  ALTER_DROP: 'Drops a column or constraint',
  PERMISSION_CHANGE: 'Changes permissions',
  WRITE_OPERATION: 'Modifies data',
  IMPORT_OVERWRITE: 'Overwrites existing data',
  IMPORT_SQL: 'Runs imported SQL',
  DELETE_ROW: 'Deletes a row',
  UNCONFIRMED: 'Requires confirmation',
  REVIEW_REQUESTED: 'Review requested',
  SHUTDOWN: 'Shuts down the Redis server',
  MODULE_LOAD: 'Loads or unloads a Redis module (arbitrary code execution)',
  REPLICATION_CONFIG: 'Changes Redis replication topology',
  CONFIG_WRITE: 'Modifies live Redis server configuration',
  NEXTVAL: 'Advances a sequence',
  SETVAL: 'Sets a sequence value',
  PG_STAT_FILE: 'Reads server file metadata',
  PG_LS_DIR: 'Lists a server directory',
  GET_LOCK: 'Takes a named lock',
  OPENROWSET: 'Queries a remote server or file',
  OPENQUERY: 'Queries a remote server',
  OPENDATASOURCE: 'Queries a remote server',
  'UTL_HTTP.': 'Calls out over HTTP',
};
const GROUPS: Array<[string[], string]> = [
  [['FOR UPDATE', 'FOR NO KEY UPDATE', 'FOR SHARE', 'FOR KEY SHARE', 'LOCK IN SHARE MODE'], 'Locks rows'],
  [['UPDLOCK', 'XLOCK', 'HOLDLOCK', 'TABLOCKX', 'TABLOCK'], 'Takes a table lock hint'],
  [['PG_READ_FILE', 'PG_READ_BINARY_FILE'], 'Reads a server file'],
  [
    [
      'PG_ADVISORY_LOCK',
      'PG_ADVISORY_LOCK_SHARED',
      'PG_TRY_ADVISORY_LOCK',
      'PG_TRY_ADVISORY_LOCK_SHARED',
      'PG_ADVISORY_XACT_LOCK',
      'PG_ADVISORY_XACT_LOCK_SHARED',
      'PG_TRY_ADVISORY_XACT_LOCK',
      'PG_TRY_ADVISORY_XACT_LOCK_SHARED',
    ],
    'Takes an advisory lock',
  ],
];
for (const [labels, text] of GROUPS) for (const label of labels) TEXTS[label] = text;

export function dangerLabelText(label: string): string {
  return TEXTS[label] ?? label.toLowerCase().replace(/_/g, ' ');
}

export function dangerLabelsText(labels: string[]): string {
  return labels.map(dangerLabelText).join(', ');
}

const BREAK_BEFORE = /\s+(LEFT JOIN|RIGHT JOIN|INNER JOIN|ORDER BY|GROUP BY|FROM|WHERE|SET|VALUES|JOIN|ON|AND|OR|HAVING|LIMIT|OFFSET|INTO|UNION)\b/gi;

// A held statement laid out for reading: clauses on their own lines.
export function layoutForReview(sql: string): string {
  return sql.replace(BREAK_BEFORE, (_m, word: string) => `\n${word}`);
}

export function reviewText(held: Array<{ position: number; sql: string; labels: string[] }>): string {
  return held.map((h) => `-- Statement ${h.position + 1}${h.labels.length ? ` (${dangerLabelsText(h.labels)})` : ''}:\n${layoutForReview(h.sql)}`).join('\n\n');
}
