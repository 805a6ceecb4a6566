// Splits editor text into the statements a run sends one by one, and picks
// what "Run" and "Run All" send.
export type Dialect = 'mssql' | 'postgres' | 'mysql' | 'sqlite' | 'oracle' | 'redshift' | 'none';

export function dialectOf(databaseType: string | null | undefined): Dialect {
  switch ((databaseType ?? '').toLowerCase()) {
    case 'mssql':
    case 'sqlserver':
    case 'sql-server':
      return 'mssql';
    case 'postgres':
    case 'postgresql':
      return 'postgres';
    case 'mysql':
    case 'mariadb':
      return 'mysql';
    case 'sqlite':
    case 'sqlite3':
      return 'sqlite';
    case 'oracle':
      return 'oracle';
    case 'redshift':
      return 'redshift';
    default:
      return 'none';
  }
}

export interface Statement {
  text: string;
  // Offsets in the source: first character, first character of code, end of
  // the statement's own text, and the end including its delimiter.
  start: number;
  codeStart: number;
  end: number;
  next: number;
}

const GO_LINE = /^[ \t]*GO\b[ \t]*;?[ \t]*(\d+[ \t]*)?$/i;
const DELIMITER_LINE = /^[ \t]*DELIMITER[ \t]+(\S+)[ \t]*$/i;
const END_TERMINATED = /END\s*;$/i;
const WORD = /[A-Za-z0-9_$]/;
const WORD_START = /[A-Za-z_\u0080-\uffff]/;
const WORD_AT = /[A-Za-z0-9_$\u0080-\uffff]+/y;
// A dollar-quote tag: "$$" or "$name$", where a name does not start with a digit.
const DOLLAR_TAG = /\$(?:[A-Za-z_\u0080-\uffff][A-Za-z0-9_\u0080-\uffff]*)?\$/y;

// PostgreSQL reads BEGIN as a transaction statement; only a function's
// BEGIN ATOMIC ... END body is a block, and block comments nest there.
function isPostgresLike(dialect: Dialect): boolean {
  return dialect === 'postgres' || dialect === 'redshift';
}

function lineAt(text: string, pos: number): { from: number; to: number; line: string } {
  const from = text.lastIndexOf('\n', pos - 1) + 1;
  let to = text.indexOf('\n', pos);
  if (to === -1) to = text.length;
  return { from, to, line: text.slice(from, to).replace(/\r$/, '') };
}

function isBlank(c: string | undefined): boolean {
  return c === undefined || /\s/.test(c);
}

// Removes comments so a statement made only of them can be recognised.
function withoutComments(text: string, dialect: Dialect): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '-' && text[i + 1] === '-') {
      const nl = text.indexOf('\n', i);
      i = nl === -1 ? text.length : nl;
    } else if (c === '#' && dialect === 'mysql') {
      const nl = text.indexOf('\n', i);
      i = nl === -1 ? text.length : nl;
    } else if (c === '/' && text[i + 1] === '*') {
      i = skipBlockComment(text, i, dialect === 'postgres');
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

function finish(raw: string): string {
  let text = raw.trim();
  if (text.endsWith(';') && !END_TERMINATED.test(text)) text = text.slice(0, -1).trimEnd();
  return text;
}

export function splitStatements(source: string, databaseType?: string | null): Statement[] {
  const dialect = dialectOf(databaseType);
  const out: Statement[] = [];
  const postgres = isPostgresLike(dialect);
  let delimiter = ';';
  let depth = 0;
  let parens = 0;
  let open = false;
  let start = 0;
  let codeStart = 0;
  let i = 0;

  const close = (end: number, next: number) => {
    if (open) {
      const text = finish(source.slice(start, end));
      if (text && withoutComments(text, dialect).trim()) out.push({ text, start, codeStart, end, next });
    }
    open = false;
    depth = 0;
    parens = 0;
  };
  const atLineStart = (pos: number) => pos === 0 || source[pos - 1] === '\n';

  while (i < source.length) {
    const c = source[i];

    if (atLineStart(i)) {
      const { to, line } = lineAt(source, i);
      if (dialect === 'mssql' && depth === 0 && GO_LINE.test(line)) {
        close(i, to);
        i = to;
        continue;
      }
      const m = dialect === 'mysql' && !open ? DELIMITER_LINE.exec(line) : null;
      if (m) {
        delimiter = m[1];
        i = to;
        continue;
      }
    }

    // Comments: before any code they belong to no statement.
    if ((c === '-' && source[i + 1] === '-') || (c === '#' && dialect === 'mysql')) {
      const nl = source.indexOf('\n', i);
      i = nl === -1 ? source.length : nl;
      continue;
    }
    if (c === '/' && source[i + 1] === '*') {
      i = skipBlockComment(source, i, dialect === 'postgres');
      continue;
    }
    if (!open) {
      if (/\s/.test(c)) {
        i++;
        continue;
      }
      open = true;
      start = i;
      codeStart = i;
      depth = 0;
      parens = 0;
    }

    if (postgres) {
      const step = postgresStep(source, i, depth);
      if (step) {
        i = step.next;
        depth = step.depth;
        continue;
      }
      if (c === '(') parens++;
      else if (c === ')' && parens > 0) parens--;
      else if (c === ';' && depth === 0 && parens === 0) {
        close(i, i + 1);
      }
      i++;
      continue;
    }

    if (c === "'" || c === '"' || (c === '`' && dialect === 'mysql')) {
      i = skipQuoted(source, i, c, dialect === 'mysql' && c !== '`');
      continue;
    }
    if (c === '$' && (dialect === 'postgres' || dialect === 'redshift')) {
      const tag = /^\$[A-Za-z_]?[A-Za-z0-9_]*\$/.exec(source.slice(i));
      if (tag && !WORD.test(source[i - 1] ?? ' ')) {
        const end = source.indexOf(tag[0], i + tag[0].length);
        i = end === -1 ? source.length : end + tag[0].length;
        continue;
      }
    }

    if (delimiter !== ';') {
      if (source.startsWith(delimiter, i)) {
        close(i, i + delimiter.length);
        i += delimiter.length;
        continue;
      }
      i++;
      continue;
    }

    if ((c === 'B' || c === 'b') && /^BEGIN$/i.test(source.slice(i, i + 5)) && isBlank(source[i - 1]) && isBlank(source[i + 5])) {
      depth++;
      i += 5;
      continue;
    }
    if ((c === 'E' || c === 'e') && /^END$/i.test(source.slice(i, i + 3)) && !WORD.test(source[i - 1] ?? ' ')) {
      const m = /^END\s*;/i.exec(source.slice(i));
      if (m && depth > 0) {
        depth--;
        if (depth === 0) {
          // The block's own END; closes the statement.
          const next = i + m[0].length;
          close(next, next);
          i = next;
          continue;
        }
        i += m[0].length;
        continue;
      }
    }
    if (c === ';' && depth === 0) {
      close(i, i + 1);
      i++;
      continue;
    }
    i++;
  }
  close(source.length, source.length);
  return out;
}

// One PostgreSQL token that matters for cutting at `from`: a word (BEGIN
// ATOMIC opens a function body, CASE and END nest inside one), a string,
// a quoted name or a dollar-quoted string; null for any other character.
function postgresStep(source: string, from: number, depth: number): { next: number; depth: number } | null {
  const c = source[from];
  if (c === "'" || c === '"') return { next: skipQuoted(source, from, c, false), depth };
  if (c === '$' && !WORD.test(source[from - 1] ?? ' ')) {
    DOLLAR_TAG.lastIndex = from;
    const tag = DOLLAR_TAG.exec(source);
    if (!tag) return null;
    const end = source.indexOf(tag[0], from + tag[0].length);
    return { next: end === -1 ? source.length : end + tag[0].length, depth };
  }
  if (!WORD_START.test(c) || WORD.test(source[from - 1] ?? ' ')) return null;
  WORD_AT.lastIndex = from;
  const word = (WORD_AT.exec(source) as RegExpExecArray)[0];
  const next = from + word.length;
  // E'...': backslashes escape, so \' does not end it.
  if ((word === 'E' || word === 'e') && source[next] === "'" && source[from - 1] !== '.') {
    return { next: skipQuoted(source, next, "'", true), depth };
  }
  switch (word.toUpperCase()) {
    case 'BEGIN':
      return { next, depth: depth > 0 || nextWord(source, next) === 'ATOMIC' ? depth + 1 : depth };
    case 'CASE':
      return { next, depth: depth > 0 ? depth + 1 : depth };
    case 'END':
      return { next, depth: depth > 0 ? depth - 1 : depth };
    default:
      return { next, depth };
  }
}

// The next word after blanks and comments, upper-cased.
function nextWord(source: string, from: number): string {
  let i = from;
  for (;;) {
    while (i < source.length && /\s/.test(source[i])) i++;
    if (source.startsWith('--', i)) {
      const nl = source.indexOf('\n', i);
      i = nl === -1 ? source.length : nl;
    } else if (source.startsWith('/*', i)) {
      i = skipBlockComment(source, i, true);
    } else break;
  }
  WORD_AT.lastIndex = i;
  return WORD_AT.exec(source)?.[0].toUpperCase() ?? '';
}

// The end of the block comment opening at `from`; with `nested`, each "/*"
// inside needs its own "*/".
function skipBlockComment(source: string, from: number, nested: boolean): number {
  if (!nested) {
    const end = source.indexOf('*/', from + 2);
    return end === -1 ? source.length : end + 2;
  }
  let depth = 0;
  let i = from;
  while (i < source.length) {
    if (source.startsWith('/*', i)) {
      depth++;
      i += 2;
    } else if (source.startsWith('*/', i)) {
      i += 2;
      if (--depth === 0) return i;
    } else i++;
  }
  return source.length;
}

function skipQuoted(source: string, from: number, quote: string, backslashEscapes: boolean): number {
  let i = from + 1;
  while (i < source.length) {
    const c = source[i];
    if (backslashEscapes && c === '\\') {
      i += 2;
      continue;
    }
    if (c === quote) {
      if (source[i + 1] === quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i++;
  }
  return source.length;
}

export interface EditorSelection {
  from: number;
  to: number;
}

function selectedText(source: string, statements: Statement[], sel: EditorSelection): string {
  const parts: string[] = [];
  for (const s of statements) {
    if (s.next <= sel.from || s.codeStart >= sel.to) continue;
    if (sel.from <= s.codeStart && sel.to >= s.end) {
      parts.push(s.text);
      continue;
    }
    const slice = source.slice(Math.max(sel.from, s.codeStart), Math.min(sel.to, s.end)).trim();
    if (slice) parts.push(slice);
  }
  return parts.join(';\n');
}

function isNonStatementLine(line: string, dialect: Dialect): boolean {
  const t = line.trimStart();
  if (t.startsWith('--') || t.startsWith('/*')) return true;
  if (dialect === 'mysql' && (t.startsWith('#') || DELIMITER_LINE.test(line))) return true;
  return dialect === 'mssql' && GO_LINE.test(line);
}

// The text "Run" sends; empty when there is nothing under the cursor.
export function currentStatementText(source: string, cursor: number, databaseType?: string | null, selection?: EditorSelection | null): string {
  const statements = splitStatements(source, databaseType);
  if (selection && selection.to > selection.from) return selectedText(source, statements, selection);
  if (isNonStatementLine(lineAt(source, cursor).line, dialectOf(databaseType))) return '';
  const containing = statements.find((s) => s.start <= cursor && cursor <= s.next);
  if (containing) return containing.text;
  const before = statements.filter((s) => s.next <= cursor);
  if (before.length > 0) return before[before.length - 1].text;
  return statements[0]?.text ?? '';
}

// The text "Run All" sends: the selection when there is one, else everything.
export function allStatementsText(source: string, databaseType?: string | null, selection?: EditorSelection | null): string {
  if (selection && selection.to > selection.from) return selectedText(source, splitStatements(source, databaseType), selection);
  return source;
}
