import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import type { ChatMessage } from './chatStore';
import { cardCell, MessageList, resultFooter } from './MessageList';

const noop = () => undefined;
const list = (messages: ChatMessage[], thinking = false) => (
  <MessageList messages={messages} thinking={thinking} schemaLoading={null} showWelcome onSample={noop} onDecide={noop} />
);

// jsdom lays nothing out: the scroller's geometry is set by hand.
function place(el: HTMLElement, scrollTop: number) {
  Object.defineProperty(el, 'scrollHeight', { configurable: true, value: 2000 });
  Object.defineProperty(el, 'clientHeight', { configurable: true, value: 400 });
  el.scrollTop = scrollTop;
  fireEvent.scroll(el);
}

describe('the conversation', () => {
  it('offers "New content" only to a reader scrolled away from the end', () => {
    const first: ChatMessage[] = [{ role: 'user', content: 'hello' }];
    const { rerender } = render(list(first));
    const log = screen.getByRole('log', { name: 'ZevrinAI conversation' });
    place(log, 1500);
    rerender(list([...first, { role: 'assistant', content: 'near the end' }]));
    expect(screen.queryByRole('button', { name: /New content/ })).toBeNull();

    place(log, 100);
    rerender(list([...first, { role: 'assistant', content: 'further on' }]));
    const jump = screen.getByRole('button', { name: 'New content, jump to the latest ZevrinAI content' });
    fireEvent.click(jump);
    expect(screen.queryByRole('button', { name: /New content/ })).toBeNull();
    expect(document.activeElement).toBe(log);
  });

  it('keeps captions, line breaks and outside text as text', () => {
    render(
      list([
        { role: 'user', content: 'line one\n<b>line two</b>' },
        { role: 'system', content: 'Stopped.' },
        { role: 'system', content: '', queryAction: { type: 'error', sql: 'SELECT <img src=x>', error: '<script>boom</script>' } },
      ]),
    );
    expect(screen.getByText('You')).toBeTruthy();
    expect(screen.queryByText('AI')).toBeNull();
    expect(screen.getByText((_t, el) => el?.textContent === 'line one\n<b>line two</b>' && el.className === 'zdb-ai-plain')).toBeTruthy();
    expect(screen.getByText('Query failed')).toBeTruthy();
    expect(document.querySelector('img, b, script')).toBeNull();
  });

  it.each([
    [null, null],
    [42, 42],
    [{ a: 1 }, '{"a":1}'],
    ['x'.repeat(101), `${'x'.repeat(100)}...`],
  ])('a result cell %j shows as %j', (value, shown) => {
    expect(cardCell(value)).toEqual(shown);
  });

  it.each([
    [{ rows: [[1], [2]], totalRows: 2, executionTimeMs: 7 }, '2 row(s) · 7ms'],
    [{ rows: Array.from({ length: 25 }, (_v, i) => [i]), totalRows: 300, executionTimeMs: 12 }, '300 row(s) (showing first 20) · 12ms'],
    [{ rows: [[1]], totalRows: null, executionTimeMs: 0 }, '1 row(s) · 0ms'],
  ])('a result footer reads as expected', (a, footer) => {
    expect(resultFooter({ type: 'result', sql: 'SELECT 1', ...a })).toBe(footer);
  });
});
