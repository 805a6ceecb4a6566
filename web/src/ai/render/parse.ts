// Reading an assistant's reply into blocks. Everything here yields plain
// strings; the components put them on the page as text nodes only.

export type Segment = { kind: 'text'; text: string } | { kind: 'code'; lang: string; code: string };

// A fence is three backquotes, an optional language word on the fence line,
// and the code up to the next three backquotes. "```SELECT 1```" has no
// language: a word counts only when the line ends after it.
const FENCED = /```(?:([\w+#.-]+)[ \t]*(?=\r?\n))?([\s\S]*?)```/g;

export function splitSegments(content: string): Segment[] {
  const out: Segment[] = [];
  const pushText = (text: string) => {
    const trimmed = text.trim();
    if (trimmed) out.push({ kind: 'text', text: trimmed });
  };
  let at = 0;
  for (const m of content.matchAll(FENCED)) {
    pushText(content.slice(at, m.index));
    out.push({ kind: 'code', lang: m[1] ?? '', code: m[2].trim() });
    at = m.index + m[0].length;
  }
  pushText(content.slice(at));
  return out;
}

export type Block =
  | { kind: 'heading'; level: 1 | 2 | 3 | 4; text: string }
  | { kind: 'numbered'; start: number; items: { text: string; bullets: string[] }[] }
  | { kind: 'bullets'; items: { text: string; nested: boolean }[] }
  | { kind: 'table'; header: string[]; rows: string[][] }
  | { kind: 'gap' }
  | { kind: 'paragraph'; text: string };

const HEADING = /^(#{1,4}) (.*)$/;
const NUMBERED = /^(\d+)\. (.*)$/;
const BULLET = /^[-*] (.*)$/;
const NESTED_BULLET = /^\s+[-*] (.*)$/;
const CONTINUATION = /^\s+\S/;

function isTableRow(line: string): boolean {
  const t = line.trim();
  return t.length >= 2 && t.startsWith('|') && t.endsWith('|');
}

function tableCells(line: string): string[] {
  return line
    .trim()
    .slice(1, -1)
    .split('|')
    .map((c) => c.trim());
}

function isSeparatorRow(cells: string[]): boolean {
  return cells.every((c) => /^[-:]+$/.test(c));
}

export function parseBlocks(text: string): Block[] {
  const lines = text.split(/\r?\n/);
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  const endParagraph = () => {
    if (paragraph.length) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
    paragraph = [];
  };
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    let m: RegExpMatchArray | null;
    if ((m = line.match(HEADING))) {
      endParagraph();
      blocks.push({ kind: 'heading', level: m[1].length as 1 | 2 | 3 | 4, text: m[2].trim() });
      i++;
    } else if ((m = line.match(NUMBERED))) {
      endParagraph();
      const items: { text: string; bullets: string[] }[] = [];
      const start = Number(m[1]);
      // Indented lines belong to the step above: bullets under it, or more of its text.
      while (i < lines.length) {
        const item = lines[i].match(NUMBERED);
        const nested = item ? null : lines[i].match(NESTED_BULLET);
        const last = items[items.length - 1];
        if (item) items.push({ text: item[2].trim(), bullets: [] });
        else if (nested) last.bullets.push(nested[1].trim());
        else if (CONTINUATION.test(lines[i])) {
          if (last.bullets.length) last.bullets[last.bullets.length - 1] += ' ' + lines[i].trim();
          else last.text += ' ' + lines[i].trim();
        } else break;
        i++;
      }
      blocks.push({ kind: 'numbered', start, items });
    } else if (BULLET.test(line)) {
      endParagraph();
      const items: { text: string; nested: boolean }[] = [];
      while (i < lines.length) {
        const top = lines[i].match(BULLET);
        const nested = top ? null : lines[i].match(NESTED_BULLET);
        if (top) items.push({ text: top[1].trim(), nested: false });
        else if (nested) items.push({ text: nested[1].trim(), nested: true });
        else if (CONTINUATION.test(lines[i])) items[items.length - 1].text += ' ' + lines[i].trim();
        else break;
        i++;
      }
      blocks.push({ kind: 'bullets', items });
    } else if (isTableRow(line)) {
      endParagraph();
      const rows: string[][] = [];
      while (i < lines.length && isTableRow(lines[i])) {
        const cells = tableCells(lines[i]);
        if (!isSeparatorRow(cells)) rows.push(cells);
        i++;
      }
      if (rows.length) blocks.push({ kind: 'table', header: rows[0], rows: rows.slice(1) });
    } else if (line.trim() === '') {
      endParagraph();
      blocks.push({ kind: 'gap' });
      i++;
    } else {
      paragraph.push(line.trim());
      i++;
    }
  }
  endParagraph();
  return blocks;
}

export type Inline = { kind: 'text'; text: string } | { kind: 'code'; text: string } | { kind: 'bold'; children: Inline[] } | { kind: 'italic'; children: Inline[] };

// An emphasis marker opens only before a non-space and closes only after
// one, so "a * b * c" stays arithmetic.
function closingMarker(text: string, from: number, marker: string): number {
  for (let j = text.indexOf(marker, from); j !== -1; j = text.indexOf(marker, j + 1)) {
    if (j > from && !/\s/.test(text[j - 1]) && (marker !== '*' || text[j + 1] !== '*')) return j;
  }
  return -1;
}

// Bold between double asterisks, code between backquotes, italic between
// single asterisks; code content is taken literally.
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  const flush = () => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '`') {
      const end = text.indexOf('`', i + 1);
      if (end > i + 1) {
        flush();
        out.push({ kind: 'code', text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    } else if (c === '*') {
      const marker = text[i + 1] === '*' ? '**' : '*';
      const from = i + marker.length;
      if (from < text.length && !/\s/.test(text[from])) {
        const end = closingMarker(text, from, marker);
        if (end !== -1) {
          flush();
          out.push({ kind: marker === '**' ? 'bold' : 'italic', children: parseInline(text.slice(from, end)) });
          i = end + marker.length;
          continue;
        }
      }
      plain += marker;
      i = from;
      continue;
    }
    plain += c;
    i++;
  }
  flush();
  return out;
}
