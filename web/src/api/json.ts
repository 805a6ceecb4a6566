// JSON with integers beyond ±2^53 kept exact as bigint. A text without a
// digit run long enough to lose precision (16 digits: every 15-digit integer
// is exact as a double) is the native parse alone; otherwise the native
// parse's tree is walked in step with the text, and each number a double
// cannot hold takes the digits of its literal.
const LONG_DIGIT_RUN = /\d{16}/;

export type JsonValue = null | boolean | number | bigint | string | JsonValue[] | { [key: string]: JsonValue };

export function parseJson(text: string): unknown {
  if (text.length >= SURVEYED_TEXT) {
    let spans: RowSpans | null;
    try {
      spans = survey(text);
    } catch {
      // The native parse says what is wrong, in its words.
      return parseWhole(text);
    }
    if (spans) {
      const before = text.slice(0, spans.open);
      const after = text.slice(spans.close + 1);
      // Only "\u0000" writes the stand-in's first character.
      if (!before.includes('\\u0000') && !after.includes('\\u0000')) return withRowsOnRead(before, after, text, spans);
    }
  }
  return parseWhole(text);
}

function parseWhole(text: string): unknown {
  const value: unknown = JSON.parse(text);
  if (!LONG_DIGIT_RUN.test(text)) return value;
  return new ExactWalk(text).value(value);
}

// A large text is checked in one pass that allocates next to nothing, and
// its long array of rows is parsed a run of rows at a time as the rows are
// first read (and the rest while the page is idle): the parse of a whole
// large answer fills the young heap, and its collection would land before
// the first rows are painted.
const SURVEYED_TEXT = 32 * 1024;
const LAZY_ROWS = 1000;
const RUN = 256;
// A run of RUN rows that are flat arrays of scalars, written without blanks
// as the program writes them, is checked by one match of native code; a run
// that matches only when integers may have more than 15 digits holds a long one.
function flatRun(integer: string): RegExp {
  const scalar = String.raw`(?:"(?:[^"\\\x00-\x1f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"|-?(?:0|[1-9]${integer})(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null)`;
  const row = String.raw`\[(?:${scalar}(?:,${scalar})*)?\]`;
  return new RegExp(String.raw`(?:${row},){${RUN - 1}}${row}`, 'y');
}
const SHORT_RUN = flatRun(String.raw`\d{0,14}`);
const FLAT_RUN = flatRun(String.raw`\d*`);
const IDLE_SLICE_MS = 3;

const isBlank = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;

function skipBlanks(text: string, pos: number): number {
  while (isBlank(text.charCodeAt(pos))) pos++;
  return pos;
}

// Where the first array that is not inside another array and holds at least
// LAZY_ROWS values opens and closes, and its values' text in runs of RUN:
// `starts[k]` to `ends[k]` (a separator), `long[k]` when the run holds a
// number with 16 or more integer digits.
interface RowSpans {
  open: number;
  close: number;
  count: number;
  starts: number[];
  ends: number[];
  long: boolean[];
}

class Refused extends Error {}
const refuse = (): never => {
  throw new Refused();
};

// Checks `text` as JSON.parse would, throwing `Refused` where it would throw,
// and finds the rows' spans (null without a long array).
function survey(text: string): RowSpans | null {
  // Per open container: 1 for an array, 2 for an object.
  let kinds = new Uint8Array(64);
  let depth = 0;
  let arrays = 0;
  let found: RowSpans | null = null;
  // The depth of the array being surveyed (-1 for none) and what is known of it.
  let at = -1;
  let open = 0;
  let count = 0;
  let comma = 0;
  let starts: number[] = [];
  let ends: number[] = [];
  let long: boolean[] = [];
  let pos = skipBlanks(text, 0);
  for (;;) {
    // The character of the value at `pos`, or -1 when a whole run was read.
    let c = -1;
    if (depth === at && count % RUN === 0) {
      if (count) ends.push(comma);
      starts.push(pos);
      SHORT_RUN.lastIndex = pos;
      FLAT_RUN.lastIndex = pos;
      const short = SHORT_RUN.test(text);
      if (short || FLAT_RUN.test(text)) {
        long.push(!short);
        count += RUN;
        pos = short ? SHORT_RUN.lastIndex : FLAT_RUN.lastIndex;
      } else {
        long.push(false);
        count++;
        c = text.charCodeAt(pos);
      }
    } else {
      if (depth === at) count++;
      c = text.charCodeAt(pos);
    }
    if (c === -1) {
      // On to what follows the run.
    } else if (c === 0x22) {
      pos = checkedStringEnd(text, pos);
    } else if (c === 0x5b || c === 0x7b) {
      if (depth === kinds.length) {
        const grown = new Uint8Array(depth * 2);
        grown.set(kinds);
        kinds = grown;
      }
      kinds[depth++] = c === 0x5b ? 1 : 2;
      const first = skipBlanks(text, pos + 1);
      if (c === 0x5b && arrays++ === 0 && !found) {
        at = depth;
        open = pos;
        count = 0;
        starts = [];
        ends = [];
        long = [];
      }
      pos = first;
      const empty = text.charCodeAt(pos) === (c === 0x5b ? 0x5d : 0x7d);
      if (!empty) {
        if (c === 0x7b) pos = memberValue(text, pos);
        continue;
      }
    } else if (c === 0x2d || isDigit(c)) {
      let p = c === 0x2d ? pos + 1 : pos;
      const digits = p;
      let d = text.charCodeAt(p);
      if (d === 0x30) d = text.charCodeAt(++p);
      else if (isDigit(d)) while (isDigit(d)) d = text.charCodeAt(++p);
      else refuse();
      if (p - digits >= 16 && at >= 0) long[long.length - 1] = true;
      if (d === 0x2e) {
        if (!isDigit((d = text.charCodeAt(++p)))) refuse();
        while (isDigit(d)) d = text.charCodeAt(++p);
      }
      if (d === 0x65 || d === 0x45) {
        d = text.charCodeAt(++p);
        if (d === 0x2b || d === 0x2d) d = text.charCodeAt(++p);
        if (!isDigit(d)) refuse();
        while (isDigit(d)) d = text.charCodeAt(++p);
      }
      pos = p;
    } else {
      const word = c === 0x74 ? 'true' : c === 0x66 ? 'false' : c === 0x6e ? 'null' : refuse();
      if (!text.startsWith(word, pos)) refuse();
      pos += word.length;
    }
    // After a value: a separator, or the containers that close here.
    for (;;) {
      pos = skipBlanks(text, pos);
      if (depth === 0) {
        if (pos !== text.length) refuse();
        return found;
      }
      const e = text.charCodeAt(pos);
      const kind = kinds[depth - 1];
      if (e === 0x2c) {
        if (depth === at) comma = pos;
        pos = skipBlanks(text, pos + 1);
        if (kind === 2) pos = memberValue(text, pos);
        break;
      }
      if (e !== (kind === 1 ? 0x5d : 0x7d)) refuse();
      if (depth === at) {
        if (count >= LAZY_ROWS) {
          ends.push(pos);
          found = { open, close: pos, count, starts, ends, long };
        }
        at = -1;
      }
      if (kind === 1) arrays--;
      depth--;
      pos++;
    }
  }
}

// Where the value of the member whose name starts at `pos` starts.
function memberValue(text: string, pos: number): number {
  if (text.charCodeAt(pos) !== 0x22) refuse();
  pos = skipBlanks(text, checkedStringEnd(text, pos));
  if (text.charCodeAt(pos) !== 0x3a) refuse();
  return skipBlanks(text, pos + 1);
}

// The position after the string whose opening quote is at `pos`, refusing
// raw control characters and unknown escapes in it.
function checkedStringEnd(text: string, pos: number): number {
  for (pos++; ;) {
    const c = text.charCodeAt(pos);
    if (c === 0x22) return pos + 1;
    if (c === 0x5c) pos = escapeEnd(text, pos);
    else if (c >= 0x20) pos++;
    else refuse();
  }
}

const isHex = (c: number) => isDigit(c) || ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x66);

function escapeEnd(text: string, pos: number): number {
  const e = text.charCodeAt(pos + 1);
  if (e === 0x75) {
    for (let i = pos + 2; i < pos + 6; i++) if (!isHex(text.charCodeAt(i))) refuse();
    return pos + 6;
  }
  if (e === 0x22 || e === 0x5c || e === 0x2f || e === 0x62 || e === 0x66 || e === 0x6e || e === 0x72 || e === 0x74) return pos + 2;
  return refuse();
}

// The text around the rows parsed whole, with a string in the rows' place
// that only a "\u0000" escape, which that text lacks, could write; the rows
// go in its place behind a gate that parses them as they are read.
const ROWS_MARK = '\u0000rows';

function withRowsOnRead(before: string, after: string, text: string, spans: RowSpans): unknown {
  const rest = parseWhole(`${before}"\\u0000rows"${after}`);
  if (rest === ROWS_MARK) return rowsOnRead(text, spans);
  const pending: unknown[] = [rest];
  while (pending.length) {
    const node = pending.pop() as Record<string, unknown>;
    for (const key of Object.keys(node)) {
      const v = node[key];
      if (v === ROWS_MARK) {
        // Not an assignment: a "__proto__" member stays a member.
        Object.defineProperty(node, key, { value: rowsOnRead(text, spans), enumerable: true, writable: true, configurable: true });
        return rest;
      }
      if (v !== null && typeof v === 'object') pending.push(v);
    }
  }
  // A later member of the same name replaced the rows.
  return rest;
}

// Rows behind a proxy that parses a row's run when one of its rows is first
// read or written, and the other runs while the page is idle.
function rowsOnRead(text: string, spans: RowSpans): unknown[] {
  const { count, starts, ends, long } = spans;
  const rows: unknown[] = new Array(count).fill(null);
  const read = new Uint8Array(starts.length);
  let left = starts.length;
  let next = 0;
  // Let go of the text once every row is parsed.
  let source: string | null = text;
  const readRun = (k: number) => {
    const run = `[${source!.slice(starts[k], ends[k])}]`;
    let values = JSON.parse(run) as unknown[];
    if (long[k]) values = new ExactWalk(run).value(values) as unknown[];
    for (let i = 0, r = k * RUN; i < values.length; i++, r++) rows[r] = values[i];
    read[k] = 1;
    if (--left === 0) source = null;
  };
  const readAll = () => {
    for (; left > 0; next++) if (!read[next]) readRun(next);
  };
  const touch = (prop: string | symbol) => {
    if (left === 0 || typeof prop !== 'string') return;
    if (isDigit(prop.charCodeAt(0))) {
      const k = Math.floor(Number(prop) / RUN);
      if (k < starts.length && !read[k]) readRun(k);
    } else if (prop === 'length') readAll();
  };
  const gate = new Proxy(rows, {
    get(target, prop) {
      if (prop !== 'length') touch(prop);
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
      for (; left > 0 && deadline.timeRemaining() > 1 && performance.now() < stop; next++) if (!read[next]) readRun(next);
      if (left > 0) idle(work);
    };
    frame(() => frame(() => idle(work)));
  }
  return gate;
}

// A container being walked: its member names (null for an array), the next
// member's place and where its text starts.
interface Frame {
  node: Record<string | number, unknown>;
  keys: string[] | null;
  next: number;
  start: number;
}

// Gives the member just read in `frame` its exact value.
function put(frame: Frame, value: unknown) {
  frame.node[frame.keys ? frame.keys[frame.next - 1] : frame.next - 1] = value;
}

const INTEGER = /^-?\d+$/;

// The native tree read in text order. The tree came from this very text, so
// only member names can disagree with it: a name that is an array index
// comes first in the tree, a repeated name keeps only its last value. Such
// an object is read again from its text by the lossless parser.
class ExactWalk {
  pos = 0;
  constructor(readonly text: string) {}

  // The exact value of the text, which the native parse read as `root`;
  // containers are made exact in place.
  value(root: unknown): unknown {
    const text = this.text;
    const frames: Frame[] = [];
    let result = root;
    let v = root;
    let pos = this.pos;
    for (;;) {
      pos = skipBlanks(text, pos);
      const c = text.charCodeAt(pos);
      if (c === 0x5b || c === 0x7b) {
        const node = v as Record<string | number, unknown>;
        frames.push({ node, keys: c === 0x7b ? Object.keys(node) : null, next: 0, start: pos });
        pos++;
      } else {
        const end = this.scalarEnd(pos, v);
        if (typeof v === 'number' && (v > Number.MAX_SAFE_INTEGER || v < -Number.MAX_SAFE_INTEGER)) {
          const literal = text.slice(pos, end);
          if (INTEGER.test(literal)) {
            if (frames.length) put(frames[frames.length - 1], BigInt(literal));
            else result = BigInt(literal);
          }
        }
        pos = end;
        if (!frames.length) break;
      }
      // On to the next member, closing the containers that end here.
      for (;;) {
        const top = frames[frames.length - 1];
        pos = skipBlanks(text, pos);
        const close = text.charCodeAt(pos);
        const count = top.keys ? top.keys.length : (top.node as unknown as unknown[]).length;
        let name: string | null = null;
        if (close !== 0x5d && close !== 0x7d) {
          if (top.next > 0) pos = skipBlanks(text, pos + 1);
          if (!top.keys) {
            v = top.node[top.next++];
            break;
          }
          const end = stringEnd(text, pos);
          const raw = text.slice(pos + 1, end - 1);
          name = raw.includes('\\') ? (JSON.parse(text.slice(pos, end)) as string) : raw;
          if (top.next < count && name === top.keys[top.next]) {
            pos = skipBlanks(text, end) + 1;
            v = top.node[name];
            top.next++;
            break;
          }
        }
        frames.pop();
        if (name !== null || top.next !== count) {
          const parser = new LosslessParser(text, top.start);
          const exact = parser.parseValue();
          pos = parser.pos;
          if (frames.length) put(frames[frames.length - 1], exact);
          else result = exact;
        } else pos++;
        if (!frames.length) break;
      }
      if (!frames.length) break;
    }
    this.pos = pos;
    return result;
  }

  // The end of the string, number or word at `pos`, which the tree holds as `v`.
  private scalarEnd(pos: number, v: unknown): number {
    const text = this.text;
    const c = text.charCodeAt(pos);
    if (c === 0x22) return stringEnd(text, pos);
    if (typeof v !== 'number') return pos + (v === false ? 5 : 4);
    for (pos++; ; pos++) {
      const d = text.charCodeAt(pos);
      if (!(isDigit(d) || d === 0x2e || d === 0x65 || d === 0x45 || d === 0x2b || d === 0x2d)) return pos;
    }
  }
}

// The position after the string whose opening quote is at `pos`.
function stringEnd(text: string, pos: number): number {
  for (let at = pos + 1; ;) {
    const quote = text.indexOf('"', at);
    // A quote after an odd run of backslashes is part of the string.
    let before = quote - 1;
    while (text.charCodeAt(before) === 0x5c) before--;
    if ((quote - before) % 2 === 1) return quote + 1;
    at = quote + 1;
  }
}

class LosslessParser {
  constructor(
    private readonly text: string,
    public pos = 0,
  ) {}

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

  parseValue(): unknown {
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
