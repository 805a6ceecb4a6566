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
    // Without a long literal where a number stands, the native values are exact.
    const literals = text.match(LONG_INTEGER);
    if (!literals || restoreIntegers(value, text, literals)) return value;
  }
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
// exact values of the long literals the pattern found, in place. The pairing
// holds when no string (member names too) has a 16-digit run, so that no
// match lies inside one; when there are as many numbers as matches, so that
// none came from a fraction or an exponent; and when the tree keeps the
// text's order and every member: no member name is an array index (those
// come first in an object's keys) and the text's colons are the tree's
// members plus the colons inside its strings (a repeated name would leave a
// member out). Otherwise false, and the caller reads the text the slower way.
const INDEX_NAME = /^(?:0|[1-9]\d*)$/;

function colonsIn(text: string): number {
  let n = 0;
  for (let at = text.indexOf(':'); at !== -1; at = text.indexOf(':', at + 1)) n++;
  return n;
}

function restoreIntegers(root: object, text: string, literals: string[]): boolean {
  // An escaped colon would count in a string but not in the text.
  if (text.includes('\\u003a') || text.includes('\\u003A')) return false;
  let next = 0;
  let colons = 0;
  // Per nested value being walked, in text order: the value, its members'
  // values, their names (null for an array) and the position reached.
  const owners: object[] = [];
  const values: unknown[][] = [];
  const names: (string[] | null)[] = [];
  const positions: number[] = [];
  const enter = (node: object): boolean => {
    const keys = Array.isArray(node) ? null : Object.keys(node);
    if (keys) {
      colons += keys.length;
      for (const k of keys) {
        if ((k.length >= 16 && LONG_DIGIT_RUN.test(k)) || INDEX_NAME.test(k)) return false;
        colons += colonsIn(k);
      }
    }
    owners.push(node);
    values.push(keys ? Object.values(node) : (node as unknown[]));
    names.push(keys);
    positions.push(0);
    return true;
  };
  if (!enter(root)) return false;
  while (values.length) {
    const top = values.length - 1;
    const row = values[top];
    const keys = names[top];
    let i = positions[top];
    for (; i < row.length; i++) {
      const v = row[i];
      if (typeof v === 'number') {
        if (v < 1e15 && v > -1e15) continue;
        if (next === literals.length) return false;
        // The match starts at the "[", "," or ":" before it (and blanks, which BigInt skips).
        const literal = literals[next++];
        if (Number.isSafeInteger(v)) continue;
        const exact = BigInt(literal.slice(1));
        if (keys) (owners[top] as Record<string, unknown>)[keys[i]] = exact;
        else row[i] = exact;
      } else if (typeof v === 'string') {
        if (v.length >= 16 && LONG_DIGIT_RUN.test(v)) return false;
        colons += colonsIn(v);
      } else if (v !== null && typeof v === 'object') break;
    }
    if (i < row.length) {
      positions[top] = i + 1;
      if (!enter(row[i] as object)) return false;
    } else {
      owners.pop();
      values.pop();
      names.pop();
      positions.pop();
    }
  }
  return next === literals.length && colons === colonsIn(text);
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
