// Which danger labels a statement's parse tree demands, and which it can
// justify. Demanded: the statement itself (or a data-modifying WITH query of
// it) is destructive by its node type. Justified: some node anywhere in the
// tree is, e.g. a DELETE in a rule's actions or in EXPLAIN ANALYZE. A label the
// tree cannot justify came from a literal, a name or a word read out of place.

// Every { NodeType: body } in a tree, with the body.
function* nodes(value) {
  if (Array.isArray(value)) {
    for (const item of value) yield* nodes(item);
  } else if (value && typeof value === 'object') {
    for (const [key, body] of Object.entries(value)) {
      if (/^[A-Z]/.test(key) && body && typeof body === 'object' && !Array.isArray(body)) yield [key, body];
      yield* nodes(body);
    }
  }
}

export function nodeType(stmt) {
  return Object.keys(stmt)[0];
}

// ALTER TABLE commands that remove a column, a constraint or a column's
// property, each spelled with DROP. SET WITHOUT CLUSTER / OIDS, NO INHERIT and
// NOT OF are also AT_Drop* in the tree but drop nothing and say no DROP.
const ALTER_DROP_COMMANDS = new Set(['AT_DropColumn', 'AT_DropConstraint', 'AT_DropNotNull', 'AT_DropExpression', 'AT_DropIdentity']);

function withoutWhere(type, body) {
  if (type === 'DeleteStmt' && !body.whereClause) return 'DELETE_WITHOUT_WHERE';
  if (type === 'UpdateStmt' && !body.whereClause) return 'UPDATE_WITHOUT_WHERE';
  return null;
}

// The statement and the queries of its WITH clauses, which run as part of it.
function* ownQueries(stmt) {
  const type = nodeType(stmt);
  const body = stmt[type];
  yield [type, body];
  for (const cte of body.withClause?.ctes ?? []) {
    const query = cte.CommonTableExpr?.ctequery;
    if (query) yield* ownQueries(query);
  }
}

export function demandedLabels(stmt) {
  const labels = new Set();
  for (const [type, body] of ownQueries(stmt)) {
    const label = withoutWhere(type, body);
    if (label) labels.add(label);
  }
  const type = nodeType(stmt);
  const body = stmt[type];
  if (type.startsWith('Drop')) labels.add('DROP');
  if (type === 'TruncateStmt') labels.add('TRUNCATE');
  if (type === 'AlterTableStmt' && (body.cmds ?? []).some((c) => ALTER_DROP_COMMANDS.has(c.AlterTableCmd?.subtype))) labels.add('ALTER_DROP');
  if (type === 'GrantStmt' || type === 'GrantRoleStmt') labels.add('PERMISSION_CHANGE');
  if (type === 'DoStmt') labels.add('DYNAMIC_SQL');
  return labels;
}

// A node of an ALTER statement that removes something, in any of the forms
// the tree gives: an ALTER TABLE command, an option list's DROP, a member
// dropped from a publication, family, extension, configuration or domain.
function dropsInAlter(type, body) {
  if (type === 'AlterTableCmd') return /^AT_Drop/.test(body.subtype) || (body.subtype === 'AT_ColumnDefault' && !body.def);
  if (type === 'DefElem') return body.defaction === 'DEFELEM_DROP';
  if (type === 'AlterPublicationStmt') return body.action === 'AP_DropObjects';
  if (type === 'AlterOpFamilyStmt') return body.isDrop === true;
  if (type === 'AlterExtensionContentsStmt') return body.action === -1;
  if (type === 'AlterTSConfigurationStmt') return body.kind === 'ALTER_TSCONFIG_DROP';
  if (type === 'AlterSubscriptionStmt') return body.kind === 'ALTER_SUBSCRIPTION_DROP_PUBLICATION';
  if (type === 'AlterDomainStmt') return body.subtype === 'X' || body.subtype === 'N' || (body.subtype === 'T' && !body.def);
  return false;
}

// A function body that runs SQL built at run time.
function runsDynamicSql(type, body) {
  if (type !== 'CreateFunctionStmt') return false;
  const as = (body.options ?? []).find((o) => o.DefElem?.defname === 'as');
  const parts = as?.DefElem.arg?.List?.items ?? [];
  return parts.some((p) => /\bEXECUTE\b/i.test(p.String?.sval ?? ''));
}

// A DO block runs its body as written: a destructive word of its code may
// carry its label (the parser holds the body as text, so read its words).
function labelsOfDoBody(body) {
  const code = (body.args ?? []).map((a) => a.DefElem?.arg?.String?.sval ?? '').join('\n');
  const words = [
    [/\bDROP\b/i, 'DROP'],
    [/\bTRUNCATE\b/i, 'TRUNCATE'],
    [/\bDELETE\b/i, 'DELETE_WITHOUT_WHERE'],
    [/\bUPDATE\b/i, 'UPDATE_WITHOUT_WHERE'],
    [/\b(GRANT|REVOKE)\b/i, 'PERMISSION_CHANGE'],
  ];
  return words.filter(([word]) => word.test(code)).map(([, label]) => label);
}

export function justifiedLabels(stmt) {
  const labels = demandedLabels(stmt);
  const altering = nodeType(stmt).startsWith('Alter');
  for (const [type, body] of nodes(stmt)) {
    if (type.startsWith('Drop') && type.endsWith('Stmt')) labels.add('DROP');
    if (type === 'TruncateStmt') labels.add('TRUNCATE');
    const label = withoutWhere(type, body);
    if (label) labels.add(label);
    if (altering && dropsInAlter(type, body)) labels.add('ALTER_DROP');
    if (type === 'GrantStmt' || type === 'GrantRoleStmt' || type === 'AlterDefaultPrivilegesStmt') labels.add('PERMISSION_CHANGE');
    // CALL runs whatever the procedure holds; the classifier names it dynamic.
    if (type === 'DoStmt' || type === 'CallStmt' || runsDynamicSql(type, body)) labels.add('DYNAMIC_SQL');
    if (type === 'DoStmt') for (const label of labelsOfDoBody(body)) labels.add(label);
  }
  return labels;
}

// Labels that say nothing about which node is destructive.
export const GENERIC_LABELS = new Set(['NON_READ_ONLY']);
