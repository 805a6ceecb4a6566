import { describe, expect, it } from 'vitest';
import { parseBlocks, parseInline, splitSegments } from './parse';

describe('splitSegments', () => {
  it.each([
    ['text only, trimmed', '  hello \n', [{ kind: 'text', text: 'hello' }]],
    [
      'labelled block between texts',
      'Run this:\n```sql\n  SELECT 1;\n```\nDone.',
      [
        { kind: 'text', text: 'Run this:' },
        { kind: 'code', lang: 'sql', code: 'SELECT 1;' },
        { kind: 'text', text: 'Done.' },
      ],
    ],
    ['unlabelled block, empty text parts dropped', '```\nx = 1\n```\n\n', [{ kind: 'code', lang: '', code: 'x = 1' }]],
    ['a word followed by more code is not a language', '```SELECT 1```', [{ kind: 'code', lang: '', code: 'SELECT 1' }]],
    [
      'two blocks in a row',
      '```py\na\n``````js\nb\n```',
      [
        { kind: 'code', lang: 'py', code: 'a' },
        { kind: 'code', lang: 'js', code: 'b' },
      ],
    ],
    ['an unclosed fence stays text', 'see\n```sql\nSELECT', [{ kind: 'text', text: 'see\n```sql\nSELECT' }]],
  ])('%s', (_name, input, expected) => {
    expect(splitSegments(input)).toEqual(expected);
  });
});

describe('parseBlocks', () => {
  it.each([
    [
      'headings up to four hashes, five is text',
      '# One\n## Two\n### Three\n#### Four\n##### Five\n#nospace',
      [
        { kind: 'heading', level: 1, text: 'One' },
        { kind: 'heading', level: 2, text: 'Two' },
        { kind: 'heading', level: 3, text: 'Three' },
        { kind: 'heading', level: 4, text: 'Four' },
        { kind: 'paragraph', text: '##### Five #nospace' },
      ],
    ],
    [
      'numbered list keeps its first number',
      '3. three\n4. four\nafter',
      [
        {
          kind: 'numbered',
          start: 3,
          items: [
            { text: 'three', bullets: [] },
            { text: 'four', bullets: [] },
          ],
        },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    [
      'indented lines under a step: its bullets and continuations',
      '1. Add an index\n   on orders\n   - faster joins\n     on customers\n   * less I/O\n2. Re-run',
      [
        {
          kind: 'numbered',
          start: 1,
          items: [
            { text: 'Add an index on orders', bullets: ['faster joins on customers', 'less I/O'] },
            { text: 'Re-run', bullets: [] },
          ],
        },
      ],
    ],
    [
      'bullets of both kinds with an indented continuation and a nested item',
      '- one\n  more of one\n* two\n  - sub',
      [
        {
          kind: 'bullets',
          items: [
            { text: 'one more of one', nested: false },
            { text: 'two', nested: false },
            { text: 'sub', nested: true },
          ],
        },
      ],
    ],
    [
      'pipe table with its separator row skipped and short rows',
      '| Name | Rows |\n|:-----|-----:|\n| a | 1 |\n| b |',
      [{ kind: 'table', header: ['Name', 'Rows'], rows: [['a', '1'], ['b']] }],
    ],
    [
      'paragraph lines join with spaces; an empty line is a gap',
      'first line\nsecond line\n\nthird',
      [{ kind: 'paragraph', text: 'first line second line' }, { kind: 'gap' }, { kind: 'paragraph', text: 'third' }],
    ],
    [
      'a heading ends a paragraph; "-x" and "1.x" are text',
      'intro\n# Title\n-x\n1.x',
      [
        { kind: 'paragraph', text: 'intro' },
        { kind: 'heading', level: 1, text: 'Title' },
        { kind: 'paragraph', text: '-x 1.x' },
      ],
    ],
  ])('%s', (_name, input, expected) => {
    expect(parseBlocks(input)).toEqual(expected);
  });
});

describe('parseInline', () => {
  const t = (text: string) => ({ kind: 'text', text });
  it.each([
    ['plain', 'just text', [t('just text')]],
    ['bold', 'a **b** c', [t('a '), { kind: 'bold', children: [t('b')] }, t(' c')]],
    ['italic', 'a *b* c', [t('a '), { kind: 'italic', children: [t('b')] }, t(' c')]],
    ['code is literal', 'run `SELECT *` now', [t('run '), { kind: 'code', text: 'SELECT *' }, t(' now')]],
    ['code inside bold', '**use `x`**', [{ kind: 'bold', children: [t('use '), { kind: 'code', text: 'x' }] }]],
    ['italic inside bold', '**a *b* c**', [{ kind: 'bold', children: [t('a '), { kind: 'italic', children: [t('b')] }, t(' c')] }]],
    ['spaced asterisks stay arithmetic', '2 * 3 * 4', [t('2 * 3 * 4')]],
    ['unclosed markers stay text', '**open and `tick', [t('**open and `tick')]],
  ])('%s', (_name, input, expected) => {
    expect(parseInline(input)).toEqual(expected);
  });
});
