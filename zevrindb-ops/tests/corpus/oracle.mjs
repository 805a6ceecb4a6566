// The real PostgreSQL parser's reading of a psql script: where each statement
// ends and which nodes it is made of.
import { readFileSync } from 'node:fs';
import { loadModule, parseSync } from 'libpg-query';

await loadModule();

// psql commands that end the statement before them, like ";".
const SEND = /^\\(g|gx|gset|gexec|gdesc|crosstabview|watch|bind|bind_named|parse|sendpipeline)\b/;
const COPY_FROM_STDIN = /^\s*\\?copy\b.*\bfrom\s+stdin\b/i;
const CONDITIONAL = /^\s*\\(if|elif|else|endif)\b\s*(.*)$/;

// A psql boolean: a prefix of true, false, yes, no, on or off, or 1 or 0;
// anything else (a variable, a command) counts as false, as psql does with
// an invalid one.
function psqlBoolean(text) {
  const value = text.trim().toLowerCase();
  if (!value) return false;
  if (value === '1') return true;
  if (['true', 'yes', 'on'].some((w) => w.startsWith(value)) && value !== 'o') return true;
  return false;
}

// What psql sends to the server of a script: meta-command lines, the
// branches an \if leaves out and the data lines of COPY ... FROM stdin become
// empty lines (so line numbers stay); a meta-command after a statement's text
// on its line is dropped, and one such as \gset ends the statement as ";".
export function serverText(script) {
  const lines = script.split('\n');
  const branches = []; // per open \if: { active, taken }
  let inCopyData = false;
  let copyPending = false;
  for (let n = 0; n < lines.length; n++) {
    const line = lines[n];
    if (inCopyData) {
      if (/^\\\.\s*$/.test(line)) inCopyData = false;
      lines[n] = '';
      continue;
    }
    const cond = CONDITIONAL.exec(line);
    if (cond) {
      const [, word, arg] = cond;
      const top = branches[branches.length - 1];
      const outer = branches.every((b, i) => i === branches.length - 1 || b.active);
      if (word === 'if') {
        const enclosing = branches.every((b) => b.active);
        const active = enclosing && psqlBoolean(arg);
        branches.push({ active, taken: active || !enclosing });
      } else if (top && word === 'elif') {
        top.active = outer && !top.taken && psqlBoolean(arg);
        top.taken ||= top.active;
      } else if (top && word === 'else') {
        top.active = outer && !top.taken;
        top.taken = true;
      } else if (top && word === 'endif') branches.pop();
      lines[n] = '';
      continue;
    }
    if (!branches.every((b) => b.active)) {
      lines[n] = '';
      continue;
    }
    if (COPY_FROM_STDIN.test(line)) copyPending = true;
    const meta = metaCommandAt(line);
    if (meta !== -1) {
      const before = line.slice(0, meta);
      lines[n] = SEND.test(line.slice(meta)) && before.trim() ? `${before};` : before;
    }
    // "\;" puts several statements into one query string: the server still
    // reads them as statements of their own.
    lines[n] = lines[n].replaceAll('\\;', ' ;');
    // The data starts on the line after the one ending the COPY statement.
    if (copyPending && (meta !== -1 || /;\s*(--.*)?$/.test(lines[n]))) {
      copyPending = false;
      inCopyData = true;
    }
  }
  return lines.join('\n');
}

// Where a meta-command starts on a line: a backslash (not "\;") at the line's
// start or after a blank, with an even number of quotes before it; -1 if none.
function metaCommandAt(line) {
  const re = /(^|[ \t])\\(?!;)/g;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    const at = m.index + m[1].length;
    if (evenQuotes(line.slice(0, at))) return at;
  }
  return -1;
}

function evenQuotes(text) {
  return (text.match(/'/g) ?? []).length % 2 === 0;
}

// The parser stopped because the text ended inside a statement, a string, a
// quoted name or a comment, rather than at a fault of the statement.
function incomplete(error) {
  return /at end of input$/.test(error.message) || /^unterminated /.test(error.message);
}

function tryParse(text) {
  try {
    return parseSync(text).stmts;
  } catch (error) {
    if (!error.sqlDetails) throw error;
    return error;
  }
}

// Where the code of a piece starts: after blanks, empty statements and
// comments (which nest).
export function codeStart(text, from, to) {
  let i = from;
  while (i < to) {
    if (/\s/.test(text[i]) || text[i] === ';') i++;
    else if (text.startsWith('--', i)) {
      const nl = text.indexOf('\n', i);
      i = nl === -1 || nl > to ? to : nl;
    } else if (text.startsWith('/*', i)) {
      let depth = 0;
      while (i < to) {
        if (text.startsWith('/*', i)) {
          depth++;
          i += 2;
        } else if (text.startsWith('*/', i)) {
          depth--;
          i += 2;
          if (depth === 0) break;
        } else i++;
      }
    } else break;
  }
  return i;
}

// The statements of a server text, each { start, next, text, stmt } where
// start is its first character of code, next the position after its ";" (or
// the end of the text), and stmt the parse tree ({ NodeType: {...} }) or null
// for a statement the parser rejects. A ";" is taken as the end of a statement
// when the text up to it parses (or fails on a fault of its own), and a
// statement after it would be read as the next one: so a ";" inside a string,
// a comment, parentheses or a BEGIN ATOMIC body is not an end.
export function parserStatements(text) {
  const out = [];
  let from = 0;
  const record = (next, stmt) => {
    const start = codeStart(text, from, next);
    if (start < next) {
      out.push({ start, next, text: text.slice(start, next), stmt });
    }
    from = next;
  };
  for (let p = text.indexOf(';'); p !== -1; p = text.indexOf(';', p + 1)) {
    const piece = text.slice(from, p + 1);
    const parsed = tryParse(piece);
    if (parsed instanceof Error) {
      if (incomplete(parsed)) continue;
      record(p + 1, null);
      continue;
    }
    const probe = tryParse(`${piece}\nSELECT 1`);
    if (probe instanceof Error || probe.length !== parsed.length + 1) continue;
    // Nothing but blanks, comments and ";" so far: the next statement starts
    // after them (codeStart skips them), so the piece is not ended here, where
    // the ";" may stand inside a line comment.
    if (parsed.length === 0) continue;
    if (parsed.length > 1) throw new Error(`several statements before one ";": ${piece.slice(0, 200)}`);
    record(p + 1, parsed[0].stmt);
  }
  if (codeStart(text, from, text.length) < text.length) {
    const parsed = tryParse(text.slice(from));
    record(text.length, parsed instanceof Error || parsed.length !== 1 ? null : parsed[0].stmt);
  }
  return out;
}

export function readScript(path) {
  return serverText(readFileSync(path, 'utf8'));
}
