// JSON with integers beyond ±2^53 kept exact as bigint. A text without a
// digit run long enough to lose precision (16 digits: every 15-digit integer
// is exact as a double) is the native parse alone; otherwise the native
// parse's long numbers take the digits of the long literals in the text, and
// where that pairing is not certain, slower ways read the text.
const LONG_DIGIT_RUN = /\d{16}/;

export type JsonValue = null | boolean | number | bigint | string | JsonValue[] | { [key: string]: JsonValue };

// A long integer literal where JSON lets a number stand. As the second way,
// the native parser reads such literals marked as strings (a vertical tab and the digits: raw
// control characters never stand in JSON strings, and Number() and BigInt()
// skip the tab as blank, so no copy of the digits is needed); one found
// inside a string instead breaks the text (the inserted quote ends the
// string, the backslash that follows cannot stand outside one), so a wrong
// match never parses.
const LONG_INTEGER = /([[,:])\s*(-?[1-9]\d{15,})(?=\s*[,\]}])/g;
const MARKED_INTEGER = '$1"\\u000b$2"';
const MARK = 0x0b;

export function parseJson(text: string): unknown {
  if (!LONG_DIGIT_RUN.test(text)) return JSON.parse(text);
  const value: unknown = JSON.parse(text);
  if (value !== null && typeof value === 'object') {
    const exact = restoreIntegers(value, text);
    if (exact !== null) return exact;
  }
  return parseExactly(text);
}

// The slower ways, for a text whose native numbers cannot be paired with its literals.
function parseExactly(text: string): unknown {
  // A text that holds the escape itself could hold a look-alike string.
  if (!text.includes('\\u000b') && !text.includes('\\u000B')) {
    let marked: unknown;
    try {
      marked = JSON.parse(text.replace(LONG_INTEGER, MARKED_INTEGER));
    } catch {
      marked = undefined;
    }
    if (marked !== null && typeof marked === 'object') return unmarkIntegers(marked);
  }
  return new LosslessParser(text).parseDocument();
}

// Gives the native parse's numbers of 10^15 and more, in text order, the
// exact values of the long literals in the text, in place. The pairing
// holds when no string (member names too) has a 16-digit run, so that no
// literal found lies inside one; when every such number was written as an
// integer, not with a fraction or an exponent; and when the tree keeps the
// text's order and every member: no member name is an array index (those
// come first in an object's keys) and the text's colons are the tree's
// members plus the colons inside its strings (a repeated name would leave a
// member out). Otherwise null, and the caller reads the text the slower way.
//
// A long array of rows (with nothing long after it) is paired row by row
// when a row is first read, so that a large answer is shown before all its
// digits are found: the rows wait behind a proxy until they are exact.
const INDEX_NAME = /^(?:0|[1-9]\d*)$/;
const LAZY_ROWS = 1000;
const IDLE_SLICE_MS = 3;
const isLong = (v: number) => v >= 1e15 || v <= -1e15;

function colonsIn(text: string): number {
  let n = 0;
  for (let at = text.indexOf(':'); at !== -1; at = text.indexOf(':', at + 1)) n++;
  return n;
}

// Where a number can stand: a long integer literal, or a long number
// written with a fraction or an exponent, or a number with a positive
// exponent (group 2 not empty), whose native value need not be the next
// literal's.
const LITERAL = /[[,:]\s*(-?[1-9]\d{15,}|-?\d+(?=(?:\.\d+)?[eE]\+?\d))([.eE]?)/g;

class Literals {
  private readonly pattern = new RegExp(LITERAL);
  constructor(private readonly text: string) {}
  // The next long integer literal; null where the next long number is not one.
  next(): string | null {
    const m = this.pattern.exec(this.text);
    return m && m[2] === '' ? m[1] : null;
  }
  // No long integer literal is left (numbers written otherwise may follow).
  spent(): boolean {
    for (;;) {
      const m = this.pattern.exec(this.text);
      if (!m) return true;
      if (m[2] === '') return false;
    }
  }
}

const ESCAPED_COLON = /\\u003[aA]/;

interface Survey {
  longs: number;
  // The first long array of rows, its place from the root, and whether a
  // long number follows it.
  rows: unknown[] | null;
  path: (string | number)[];
  longAfter: boolean;
}

// Checks the conditions above over the whole tree and finds the rows; null when they fail.
function survey(root: object, text: string): Survey | null {
  // An escaped colon would count in a string but not in the text.
  if (ESCAPED_COLON.test(text)) return null;
  const found: Survey = { longs: 0, rows: null, path: [], longAfter: false };
  let colons = 0;
  // Before, inside and after the rows, and the depth of the rows' frame.
  let phase = 0;
  let rowsDepth = 0;
  // Per nested value being walked: its members' values, their names (null
  // for an array) and the position reached.
  const values: unknown[][] = [];
  const names: (string[] | null)[] = [];
  const positions: number[] = [];
  const enter = (node: object, from: number): boolean => {
    const keys = Array.isArray(node) ? null : Object.keys(node);
    if (keys) {
      colons += keys.length;
      for (const k of keys) {
        if ((k.length >= 16 && LONG_DIGIT_RUN.test(k)) || INDEX_NAME.test(k)) return false;
        colons += colonsIn(k);
      }
    } else if (found.rows === null && (node as unknown[]).length >= LAZY_ROWS) {
      found.rows = node as unknown[];
      found.path = names.map((n, d) => (n ? n[positions[d] - 1] : positions[d] - 1));
      rowsDepth = values.length;
      phase = 1;
    }
    values.push(keys ? Object.values(node) : (node as unknown[]));
    names.push(keys);
    positions.push(from);
    return true;
  };
  // Checks the values of `list` from `from` on up to the first nested one:
  // its position, END, or FAILED.
  const END = -1;
  const FAILED = -2;
  const scalars = (list: unknown[], from: number): number => {
    for (let i = from; i < list.length; i++) {
      const v = list[i];
      if (typeof v === 'number') {
        if (!isLong(v)) continue;
        found.longs++;
        if (phase === 2) found.longAfter = true;
      } else if (typeof v === 'string') {
        if (v.length >= 16 && LONG_DIGIT_RUN.test(v)) return FAILED;
        if (v.includes(':')) colons += colonsIn(v);
      } else if (v !== null && typeof v === 'object') return i;
    }
    return END;
  };
  if (!enter(root, 0)) return null;
  while (values.length) {
    const top = values.length - 1;
    const list = values[top];
    const at = scalars(list, positions[top]);
    if (at === FAILED) return null;
    if (at === END) {
      values.pop();
      names.pop();
      positions.pop();
      if (phase === 1 && values.length === rowsDepth) phase = 2;
      continue;
    }
    positions[top] = at + 1;
    const child = list[at] as object;
    // A row of plain values needs no frame of its own.
    let from = 0;
    if (Array.isArray(child) && (found.rows !== null || child.length < LAZY_ROWS)) {
      from = scalars(child, 0);
      if (from === END) continue;
      if (from === FAILED) return null;
    }
    if (!enter(child, from)) return null;
  }
  return colons === colonsIn(text) ? found : null;
}

// Pairs the long numbers inside `node` with the next literals, in place,
// and stops before `stop`. False when a literal is missing.
function pairIn(node: object, digits: Literals, stop?: unknown): boolean {
  // The values being walked above the current one: each with its member
  // names (null for an array) and the position to go on from.
  const above: [Record<string | number, unknown>, string[] | null, number][] = [];
  let owner = node as Record<string | number, unknown>;
  let keys = Array.isArray(node) ? null : Object.keys(node);
  let i = 0;
  for (;;) {
    const length = keys ? keys.length : (owner as unknown as unknown[]).length;
    for (; i < length; i++) {
      const member = keys ? keys[i] : i;
      const v = owner[member];
      if (v === stop) return true;
      if (typeof v === 'number') {
        if (!isLong(v)) continue;
        const literal = digits.next();
        if (literal === null) return false;
        if (!Number.isSafeInteger(v)) owner[member] = BigInt(literal);
      } else if (v !== null && typeof v === 'object') break;
    }
    if (i < length) {
      above.push([owner, keys, i + 1]);
      owner = owner[keys ? keys[i] : i] as Record<string | number, unknown>;
      keys = Array.isArray(owner) ? null : Object.keys(owner);
      i = 0;
      continue;
    }
    const up = above.pop();
    if (!up) return true;
    [owner, keys, i] = up;
  }
}

function restoreIntegers(root: object, text: string): unknown {
  const found = survey(root, text);
  if (!found) return null;
  if (found.longs === 0) return root;
  const digits = new Literals(text);
  if (!found.rows || found.longAfter) return pairIn(root, digits) && digits.spent() ? root : null;
  if (!pairIn(root, digits, found.rows)) return null;
  return exactOnRead(root, found, digits, text);
}

// Puts the rows behind a proxy that pairs each row (and every row before
// it) when it is first read or written, and the rest while the page is idle.
function exactOnRead(root: object, found: Survey, digits: Literals, text: string): unknown {
  const rows = found.rows!;
  const count = rows.length;
  let ready = 0;
  let source: Literals | null = digits;
  const pairRow = (at: number, from: Literals): boolean => {
    const row = rows[at];
    if (row !== null && typeof row === 'object') return pairIn(row, from);
    if (typeof row !== 'number' || !isLong(row)) return true;
    const literal = from.next();
    if (literal === null) return false;
    if (!Number.isSafeInteger(row)) rows[at] = BigInt(literal);
    return true;
  };
  const readTo = (end: number) => {
    for (end = Math.min(end, count); ready < end; ready++) {
      if (pairRow(ready, source!)) continue;
      // A number written otherwise lies ahead: the rest come from the slower parse.
      let exact: unknown = parseExactly(text);
      for (const step of found.path) exact = (exact as Record<string | number, unknown>)[step];
      for (let at = ready; at < count; at++) rows[at] = (exact as unknown[])[at];
      ready = count;
      break;
    }
    if (ready === count) source = null;
  };
  const touch = (prop: string | symbol) => {
    if (!source || typeof prop !== 'string') return;
    const c = prop.charCodeAt(0);
    if (c >= 0x30 && c <= 0x39) readTo(Number(prop) + 1);
    else if (prop === 'length') readTo(count);
  };
  const gate = new Proxy(rows, {
    get(target, prop) {
      if (source && prop !== 'length') touch(prop);
      return Reflect.get(target, prop);
    },
    getOwnPropertyDescriptor(target, prop) {
      touch(prop);
      return Reflect.getOwnPropertyDescriptor(target, prop);
    },
    set(target, prop, value) {
      touch(prop);
      return Reflect.set(target, prop, value);
    },
    defineProperty(target, prop, descriptor) {
      touch(prop);
      return Reflect.defineProperty(target, prop, descriptor);
    },
    deleteProperty(target, prop) {
      touch(prop);
      return Reflect.deleteProperty(target, prop);
    },
  });
  // Only once two frames have passed, so that the rows in view are drawn
  // first, and a few milliseconds a turn: an idle period's deadline can lie
  // past the next frame the page is waiting for.
  const idle = globalThis.requestIdleCallback;
  const frame = globalThis.requestAnimationFrame;
  if (idle && frame) {
    const work = (deadline: IdleDeadline) => {
      const stop = performance.now() + IDLE_SLICE_MS;
      while (source && deadline.timeRemaining() > 1 && performance.now() < stop) readTo(ready + 256);
      if (source) idle(work);
    };
    frame(() => frame(() => idle(work)));
  }
  if (found.path.length === 0) return gate;
  let holder = root as Record<string | number, unknown>;
  for (const step of found.path.slice(0, -1)) holder = holder[step] as Record<string | number, unknown>;
  holder[found.path[found.path.length - 1]] = gate;
  return root;
}

// Seventeen digits and more never fit a double exactly; sixteen fit up to
// 2^53 - 1, decided on the digits (Number() of a long literal is slow).
const MAX_SAFE_DIGITS = String(Number.MAX_SAFE_INTEGER);
const unmark = (marked: string): number | bigint => {
  const digits = marked.length - (marked.charCodeAt(1) === 0x2d ? 2 : 1);
  if (digits > 16 || (digits === 16 && marked.slice(-16) > MAX_SAFE_DIGITS)) return BigInt(marked);
  return Number(marked);
};

// Turns the marked strings back into numbers, in place; iterative, as
// deep as the native parser went.
function unmarkIntegers(root: object): unknown {
  const pending: object[] = [root];
  while (pending.length) {
    const node = pending.pop()!;
    if (Array.isArray(node)) {
      for (let i = 0; i < node.length; i++) {
        const v: unknown = node[i];
        if (typeof v === 'string') {
          if (v.charCodeAt(0) === MARK) node[i] = unmark(v);
        } else if (v !== null && typeof v === 'object') pending.push(v);
      }
    } else {
      const record = node as Record<string, unknown>;
      for (const key of Object.keys(record)) {
        const v = record[key];
        if (typeof v === 'string') {
          if (v.charCodeAt(0) === MARK) record[key] = unmark(v);
        } else if (v !== null && typeof v === 'object') pending.push(v);
      }
    }
  }
  return root;
}

class LosslessParser {
  private pos = 0;
  constructor(private readonly text: string) {}

  parseDocument(): unknown {
    this.skipBlanks();
    const value = this.parseValue();
    this.skipBlanks();
    if (this.pos !== this.text.length) this.fail('unexpected text after the value');
    return value;
  }

  private fail(what: string): never {
    throw new SyntaxError(`JSON: ${what} at position ${this.pos}`);
  }

  private skipBlanks() {
    while (this.pos < this.text.length) {
      const c = this.text.charCodeAt(this.pos);
      if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) this.pos++;
      else break;
    }
  }

  private parseValue(): unknown {
    const c = this.text[this.pos];
    switch (c) {
      case '{':
        return this.parseObject();
      case '[':
        return this.parseArray();
      case '"':
        return this.parseString();
      case 't':
        return this.literal('true', true);
      case 'f':
        return this.literal('false', false);
      case 'n':
        return this.literal('null', null);
      default:
        if (c === '-' || (c >= '0' && c <= '9')) return this.parseNumber();
        return this.fail('unexpected character');
    }
  }

  private literal<T>(word: string, value: T): T {
    if (!this.text.startsWith(word, this.pos)) this.fail('unexpected character');
    this.pos += word.length;
    return value;
  }

  private parseObject(): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    this.pos++;
    this.skipBlanks();
    if (this.text[this.pos] === '}') {
      this.pos++;
      return out;
    }
    for (;;) {
      this.skipBlanks();
      if (this.text[this.pos] !== '"') this.fail('expected a member name');
      const key = this.parseString();
      this.skipBlanks();
      if (this.text[this.pos] !== ':') this.fail('expected ":"');
      this.pos++;
      this.skipBlanks();
      const value = this.parseValue();
      // defineProperty keeps "__proto__" an ordinary member, as JSON.parse does.
      Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
      this.skipBlanks();
      const sep = this.text[this.pos++];
      if (sep === '}') return out;
      if (sep !== ',') this.fail('expected "," or "}"');
    }
  }

  private parseArray(): unknown[] {
    const out: unknown[] = [];
    this.pos++;
    this.skipBlanks();
    if (this.text[this.pos] === ']') {
      this.pos++;
      return out;
    }
    for (;;) {
      this.skipBlanks();
      out.push(this.parseValue());
      this.skipBlanks();
      const sep = this.text[this.pos++];
      if (sep === ']') return out;
      if (sep !== ',') this.fail('expected "," or "]"');
    }
  }

  private parseString(): string {
    const start = this.pos;
    this.pos++;
    for (;;) {
      const c = this.text.charCodeAt(this.pos);
      if (Number.isNaN(c)) this.fail('unterminated string');
      if (c === 0x22) break;
      if (c === 0x5c) this.pos += 2;
      else if (c < 0x20) this.fail('control character in string');
      else this.pos++;
    }
    this.pos++;
    // The native parser checks and decodes the escapes of this one string.
    return JSON.parse(this.text.slice(start, this.pos)) as string;
  }

  private parseNumber(): number | bigint {
    const match = /^-?(?:0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(this.text.slice(this.pos, this.pos + 1100));
    if (!match) this.fail('malformed number');
    const literal = match[0];
    this.pos += literal.length;
    const value = Number(literal);
    if (match[1] === undefined && match[2] === undefined && !Number.isSafeInteger(value)) return BigInt(literal);
    return value;
  }
}

// A number typed by a person whose digits a double cannot hold; it is
// written into JSON as the literal itself.
export class JsonNumber {
  constructor(readonly text: string) {}
  toString(): string {
    return this.text;
  }
}

// JSON text that writes bigint values (and `JsonNumber`s) as plain number literals.
export function stringifyJson(value: unknown, space?: number): string {
  let sawBigInt = false;
  const marker = `\u0000big${Math.random().toString(36).slice(2)}:`;
  const text = JSON.stringify(
    value,
    function (this: Record<string, unknown>, key, v: unknown) {
      const raw = this[key];
      if (raw instanceof JsonNumber) {
        sawBigInt = true;
        return marker + raw.text;
      }
      if (typeof v === 'bigint') {
        sawBigInt = true;
        return marker + v.toString();
      }
      return v;
    },
    space,
  );
  if (!sawBigInt || text === undefined) return text;
  const escaped = JSON.stringify(marker)
    .slice(1, -1)
    .replace(/[\\$^.*+?()[\]{}|]/g, '\\$&');
  return text.replace(new RegExp(`"${escaped}(-?[\\d.eE+-]+)"`, 'g'), '$1');
}
