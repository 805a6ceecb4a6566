import { describe, expect, it } from 'vitest';
import { indentText, renderMarkdown } from './markdown';

describe('markdown rendering', () => {
  it.each([
    ['# Title', '<div class="zdb-md-h" style="font-size:18px">Title</div>'],
    ['## Sub', '<div class="zdb-md-h" style="font-size:16px">Sub</div>'],
    ['### Small', '<div class="zdb-md-h" style="font-size:14px">Small</div>'],
    ['**bold** and *it*', '<strong>bold</strong> and <em>it</em>'],
    ['use `a < b`', 'use <code>a &lt; b</code>'],
    ['- one\n- two', '<div class="zdb-md-li">• one</div><div class="zdb-md-li">• two</div>'],
    ['1. first\n2. second', '<div class="zdb-md-li">1. first</div><div class="zdb-md-li">2. second</div>'],
    ['a\nb', 'a<br>b'],
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['[x](javascript:alert(1)) <img src=x onerror=y>', '[x](javascript:alert(1)) &lt;img src=x onerror=y&gt;'],
    ['Tom & Jerry', 'Tom &amp; Jerry'],
  ])('%j', (text, html) => {
    expect(renderMarkdown(text)).toBe(html);
  });

  it('produces no element from user text', () => {
    const host = document.createElement('div');
    host.innerHTML = renderMarkdown('<script>x</script><b onclick="y">z</b>');
    expect(host.querySelectorAll('script, b, img, a')).toHaveLength(0);
    expect(host.textContent).toBe('<script>x</script><b onclick="y">z</b>');
  });
});

describe('Tab and Shift+Tab', () => {
  const text = 'alpha\nbeta\ngamma';
  it.each([
    ['Tab at a cursor', text, 2, 2, false, 'al    pha\nbeta\ngamma', 6, 6],
    ['Tab over two lines', text, 2, 8, false, '    alpha\n    beta\ngamma', 6, 16],
    ['Shift+Tab over two lines', '    alpha\n  beta\ngamma', 6, 14, true, 'alpha\nbeta\ngamma', 2, 8],
    ['Shift+Tab without indent', text, 1, 3, true, text, 1, 3],
    ['Tab over all lines', text, 0, text.length, false, '    alpha\n    beta\n    gamma', 4, text.length + 12],
  ])('%s', (_n, before, start, end, outdent, after, s2, e2) => {
    expect(indentText(before, start, end, outdent)).toEqual({ text: after, start: s2, end: e2 });
  });
});
