// JSON with integers beyond ±2^53 kept exact as bigint. A text without a
// digit run long enough to lose precision (16 digits: every 15-digit integer
// is exact as a double) is the native parse alone; otherwise the native
// parse's tree is walked in step with the text, and each number a double
// cannot hold takes the digits of its literal.
const LONG_DIGIT_RUN = /\d{16}/;

export type JsonValue = null | boolean | number | bigint | string | JsonValue[] | { [key: string]: JsonValue };

export function parseJson(text: string): unknown {
  const value: unknown = JSON.parse(text);
  if (!LONG_DIGIT_RUN.test(text)) return value;
  const walk = new ExactWalk(text);
  const exact = walk.value(value, true);
  return walk.rows ? exactOnRead(walk, exact) : exact;
}

// A long array of rows is made exact row by row when a row is first read,
// so that a large answer is shown before all its digits are found.
const LAZY_ROWS = 1000;
const IDLE_SLICE_MS = 3;

const isLong = (v: unknown) => typeof v === 'number' && (v >= 1e15 || v <= -1e15);

const INTEGER = /^-?\d+$/;

function isBlank(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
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

// The native tree read in text order. The tree came from this very text, so
// only member names can disagree with it: a name that is an array index
// comes first in the tree, a repeated name keeps only its last value. Such
// an object is read again from its text by the lossless parser.
class ExactWalk {
  pos = 0;
  // The first long array met (with nothing long after it), left to be read
  // row by row from `pos`, and the member holding it (null at the root).
  rows: unknown[] | null = null;
  holder: Frame | null = null;
  constructor(readonly text: string) {}

  // The exact value of the text at `pos`, which the native parse read as
  // `root`; containers are made exact in place. With `lazy`, stops at the
  // first long array.
  value(root: unknown, lazy = false): unknown {
    const text = this.text;
    const frames: Frame[] = [];
    let result = root;
    let v = root;
    let pos = this.pos;
    for (;;) {
      while (isBlank(text.charCodeAt(pos))) pos++;
      const c = text.charCodeAt(pos);
      if (c === 0x5b || c === 0x7b) {
        const node = v as Record<string | number, unknown>;
        if (lazy && c === 0x5b && (node as unknown as unknown[]).length >= LAZY_ROWS && !longAfter(frames)) {
          this.rows = node as unknown as unknown[];
          this.holder = frames.length ? frames[frames.length - 1] : null;
          this.pos = pos + 1;
          return result;
        }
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
        while (isBlank(text.charCodeAt(pos))) pos++;
        const close = text.charCodeAt(pos);
        const count = top.keys ? top.keys.length : (top.node as unknown as unknown[]).length;
        let name: string | null = null;
        if (close !== 0x5d && close !== 0x7d) {
          if (top.next > 0) {
            pos++;
            while (isBlank(text.charCodeAt(pos))) pos++;
          }
          if (!top.keys) {
            v = top.node[top.next++];
            break;
          }
          const end = stringEnd(text, pos);
          const raw = text.slice(pos + 1, end - 1);
          name = raw.includes('\\') ? (JSON.parse(text.slice(pos, end)) as string) : raw;
          if (top.next < count && name === top.keys[top.next]) {
            pos = end;
            while (isBlank(text.charCodeAt(pos))) pos++;
            pos++;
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
      if (!((d >= 0x30 && d <= 0x39) || d === 0x2e || d === 0x65 || d === 0x45 || d === 0x2b || d === 0x2d)) return pos;
    }
  }
}

// Whether a long number follows, in the containers being walked, the member about to be read.
function longAfter(frames: Frame[]): boolean {
  const pending: unknown[] = [];
  for (const f of frames) {
    const values = f.keys ? f.keys.map((k) => f.node[k]) : (f.node as unknown as unknown[]);
    for (let i = f.next; i < values.length; i++) pending.push(values[i]);
  }
  while (pending.length) {
    const v = pending.pop();
    if (isLong(v)) return true;
    if (v !== null && typeof v === 'object') for (const m of Object.values(v)) pending.push(m);
  }
  return false;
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

// Puts the rows behind a proxy that makes each row (and every row before
// it) exact when it is first read or written, and the rest while the page
// is idle.
function exactOnRead(walk: ExactWalk, root: unknown): unknown {
  const rows = walk.rows!;
  const count = rows.length;
  let ready = 0;
  // Let go of the text once every row is exact.
  let source: ExactWalk | null = walk;
  const readTo = (end: number) => {
    const from = source!;
    for (end = Math.min(end, count); ready < end; ready++) {
      if (ready > 0) {
        while (isBlank(from.text.charCodeAt(from.pos))) from.pos++;
        from.pos++;
      }
      const row = rows[ready];
      const exact = from.value(row);
      if (exact !== row) rows[ready] = exact;
    }
    if (ready === count) source = null;
  };
  const touch = (prop: string | symbol) => {
    if (ready === count || typeof prop !== 'string') return;
    const c = prop.charCodeAt(0);
    if (c >= 0x30 && c <= 0x39) readTo(Number(prop) + 1);
    else if (prop === 'length') readTo(count);
  };
  const gate = new Proxy(rows, {
    get(target, prop) {
      if (ready < count && prop !== 'length') touch(prop);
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
      while (ready < count && deadline.timeRemaining() > 1 && performance.now() < stop) readTo(ready + 256);
      if (ready < count) idle(work);
    };
    frame(() => frame(() => idle(work)));
  }
  if (!walk.holder) return gate;
  put(walk.holder, gate);
  return root;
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
