// Language guess and colouring of code blocks in assistant replies.
import { escapeHtml } from '../../notebook/markdown';

const GUESSES: [string, RegExp[]][] = [
  ['sql', [/^(SELECT|INSERT|UPDATE|DELETE|CREATE|ALTER|DROP|WITH|EXPLAIN)\b/i]],
  ['java', [/\bpublic\s+(?:(?:static|final|abstract|sealed|non-sealed|strictfp)\s+)*(?:class|interface|enum|record)\s/]],
  [
    'python',
    [
      /^\s*def\s+\w/m,
      // A Python import line; "import x from 'y'" is left for JavaScript.
      /^\s*import\s+[\w.]+(?:\s+as\s+\w+)?(?:\s*,\s*[\w.]+(?:\s+as\s+\w+)?)*\s*$/m,
      /^\s*from\s+[\w.]+\s+import\b/m,
      /^\s*class\b.*:\s*$/m,
      /\bprint\s*\(/,
    ],
  ],
  ['go', [/^\s*func\b/m, /^\s*package\s+\w/m, /\bfmt\./, /^\s*go\s+\w/m, /^\s*defer\s/m, /\bchan\b/]],
  ['rust', [/^\s*(?:pub\s+)?fn\s+\w/m, /\blet\s+mut\b/, /^\s*impl\b/m, /^\s*use\s+std::/m]],
  ['javascript', [/^\s*(?:export\s+)?(?:const|let|var|function)\b/m, /=>/, /^\s*import\s.+\sfrom\s/m]],
];

// The language of an unlabelled code block: the first rule that fits.
export function guessLanguage(code: string): string {
  const text = code.trim();
  for (const [lang, tests] of GUESSES) if (tests.some((re) => re.test(text))) return lang;
  return 'sql';
}

export type TokenKind = 'comment' | 'string' | 'number' | 'keyword' | 'type';

export const CODE_PALETTES: Record<'dark' | 'light', Record<TokenKind, string>> = {
  dark: { keyword: '#ff7b72', string: '#a5d6ff', number: '#79c0ff', comment: '#8b949e', type: '#ffa657' },
  light: { keyword: '#cf222e', string: '#0a3069', number: '#0550ae', comment: '#6e7781', type: '#953800' },
};

interface Rule {
  kind: TokenKind;
  re: RegExp;
}

function words(list: string, flags = 'y'): RegExp {
  return new RegExp(`\\b(?:${list.trim().split(/\s+/).join('|')})\\b`, flags);
}

const LINE_COMMENT = /\/\/[^\n]*/y;
const BLOCK_COMMENT = /\/\*[\s\S]*?(?:\*\/|$)/y;
const DQ_STRING = /"(?:\\[\s\S]|[^"\\\n])*"?/y;
const SQ_STRING = /'(?:\\[\s\S]|[^'\\\n])*'?/y;
const NUMBER = /(?:0[xX][\da-fA-F_]+|\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?)[a-zA-Z]*/y;
const CAPITALISED = /[A-Z][A-Za-z0-9_]*/y;

const SQL_RULES: Rule[] = [
  { kind: 'comment', re: /--[^\n]*/y },
  { kind: 'comment', re: BLOCK_COMMENT },
  { kind: 'string', re: /'(?:\\[\s\S]|''|[^'\\])*'?/y },
  { kind: 'string', re: /"(?:\\[\s\S]|""|[^"\\])*"?/y },
  { kind: 'number', re: /\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/y },
  {
    kind: 'keyword',
    re: words(
      `select from where and or not in is null like ilike between exists as on join inner left right full outer cross natural
       using group by order having limit offset fetch first next rows only union all intersect except distinct case when then else end
       insert into values update set delete returning create alter drop truncate rename table view index unique primary key foreign
       references constraint check default column add schema database if cascade restrict with recursive explain analyze asc desc
       nulls grant revoke to begin commit rollback transaction savepoint over partition window count sum avg min max coalesce cast
       true false int integer bigint smallint tinyint serial bigserial decimal numeric real float double precision boolean bool char
       varchar text date time timestamp timestamptz interval json jsonb uuid bytea blob clob`,
      'iy',
    ),
  },
];

const C_LIKE_COMMENTS: Rule[] = [
  { kind: 'comment', re: LINE_COMMENT },
  { kind: 'comment', re: BLOCK_COMMENT },
];

const JAVA_RULES: Rule[] = [
  ...C_LIKE_COMMENTS,
  { kind: 'string', re: /"""[\s\S]*?(?:"""|$)/y },
  { kind: 'string', re: DQ_STRING },
  { kind: 'string', re: SQ_STRING },
  { kind: 'number', re: NUMBER },
  {
    kind: 'keyword',
    re: words(`abstract assert break case catch class const continue default do else enum extends final finally for goto if
      implements import instanceof interface native new package private protected public record return sealed static super switch
      synchronized this throw throws transient try var void volatile while yield true false null`),
  },
  { kind: 'type', re: words('boolean byte char double float int long short') },
  { kind: 'type', re: CAPITALISED },
];

const PYTHON_RULES: Rule[] = [
  { kind: 'comment', re: /#[^\n]*/y },
  { kind: 'string', re: /(?:[rRbBuUfF]{1,2})?(?:"""[\s\S]*?(?:"""|$)|'''[\s\S]*?(?:'''|$))/y },
  { kind: 'string', re: /(?:[rRbBuUfF]{1,2})?(?:"(?:\\[\s\S]|[^"\\\n])*"?|'(?:\\[\s\S]|[^'\\\n])*'?)/y },
  { kind: 'number', re: NUMBER },
  {
    kind: 'keyword',
    re: words(`and as assert async await break class continue def del elif else except finally for from global if import in is
      lambda nonlocal not or pass raise return try while with yield match case True False None self`),
  },
  { kind: 'type', re: words('int float str bool bytes list dict set tuple object type Exception') },
];

const JS_RULES: Rule[] = [
  ...C_LIKE_COMMENTS,
  { kind: 'string', re: /`(?:\\[\s\S]|[^`\\])*`?/y },
  { kind: 'string', re: DQ_STRING },
  { kind: 'string', re: SQ_STRING },
  { kind: 'number', re: NUMBER },
  {
    kind: 'keyword',
    re: words(`async await break case catch class const continue debugger default delete do else export extends finally for
      from function if import in instanceof let new of return static super switch this throw try typeof var void while yield
      true false null undefined interface type enum implements private public protected readonly as declare namespace`),
  },
  { kind: 'type', re: words('string number boolean any unknown never object bigint symbol') },
  { kind: 'type', re: CAPITALISED },
];

const RUST_RULES: Rule[] = [
  ...C_LIKE_COMMENTS,
  { kind: 'string', re: /r(#*)"[\s\S]*?"\1/y },
  { kind: 'string', re: /b?"(?:\\[\s\S]|[^"\\])*"?/y },
  { kind: 'string', re: /b?'(?:\\[\s\S]|[^'\\\n])'/y },
  { kind: 'number', re: NUMBER },
  {
    kind: 'keyword',
    re: words(`as async await break const continue crate dyn else enum extern false fn for if impl in let loop match mod move mut
      pub ref return self Self static struct super trait true type unsafe use where while`),
  },
  { kind: 'type', re: words('i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool char str') },
  { kind: 'type', re: CAPITALISED },
];

const GO_RULES: Rule[] = [
  ...C_LIKE_COMMENTS,
  { kind: 'string', re: /`[^`]*`?/y },
  { kind: 'string', re: DQ_STRING },
  { kind: 'string', re: SQ_STRING },
  { kind: 'number', re: NUMBER },
  {
    kind: 'keyword',
    re: words(`break case chan const continue default defer else fallthrough for func go goto if import interface map package
      range return select struct switch type var true false nil iota`),
  },
  {
    kind: 'type',
    re: words(`bool byte complex64 complex128 error float32 float64 int int8 int16 int32 int64 rune string uint uint8 uint16
      uint32 uint64 uintptr any`),
  },
];

const RULES: Record<string, Rule[]> = {
  sql: SQL_RULES,
  java: JAVA_RULES,
  python: PYTHON_RULES,
  py: PYTHON_RULES,
  javascript: JS_RULES,
  js: JS_RULES,
  typescript: JS_RULES,
  ts: JS_RULES,
  rust: RUST_RULES,
  rs: RUST_RULES,
  go: GO_RULES,
};

export function canHighlight(lang: string): boolean {
  return Object.hasOwn(RULES, lang.toLowerCase());
}

const IDENTIFIER = /[A-Za-z_$][\w$]*/y;

// HTML of the code with colour spans; the text is escaped before it is
// wrapped. At each position the longest match wins, the first rule on a tie.
// Null for a language without rules.
export function highlightCode(code: string, lang: string, dark: boolean): string | null {
  const key = lang.toLowerCase();
  if (!Object.hasOwn(RULES, key)) return null;
  const rules = RULES[key];
  const palette = CODE_PALETTES[dark ? 'dark' : 'light'];
  let html = '';
  let plain = '';
  let i = 0;
  while (i < code.length) {
    let best: { kind: TokenKind; length: number } | null = null;
    for (const rule of rules) {
      rule.re.lastIndex = i;
      const m = rule.re.exec(code);
      if (m && m[0].length > 0 && (!best || m[0].length > best.length)) best = { kind: rule.kind, length: m[0].length };
    }
    if (best) {
      html += escapeHtml(plain) + `<span style="color:${palette[best.kind]}">${escapeHtml(code.slice(i, i + best.length))}</span>`;
      plain = '';
      i += best.length;
      continue;
    }
    // Skip a whole identifier so that digits or keywords inside it stay plain.
    IDENTIFIER.lastIndex = i;
    const word = IDENTIFIER.exec(code);
    const step = word ? word[0].length : 1;
    plain += code.slice(i, i + step);
    i += step;
  }
  return html + escapeHtml(plain);
}
