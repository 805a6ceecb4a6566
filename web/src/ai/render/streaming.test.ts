import { describe, expect, it } from 'vitest';
import { visibleStreamingText } from './streaming';

describe('visibleStreamingText', () => {
  it.each([
    ['plain text', 'Hello', { text: 'Hello', generating: false }],
    ['closed fence', 'a\n```sql\nSELECT 1\n```\nb', { text: 'a\n```sql\nSELECT 1\n```\nb', generating: false }],
    ['open fence', 'Here:\n```sql\nSELECT', { text: 'Here:\n\n\n', generating: true }],
    ['third fence open', '```a```\nx\n```py\nprint(', { text: '```a```\nx\n\n\n', generating: true }],
  ])('%s', (_name, input, expected) => {
    expect(visibleStreamingText(input)).toEqual(expected);
  });
});
