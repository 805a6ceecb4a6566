import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { MessageContent } from './MessageContent';
import { buildTranscriptHtml, transcriptFileName } from './transcript';

const FENCE = '```';
const NOW = new Date(2026, 11, 17, 9, 5, 0);

afterEach(() => {
  cleanup();
  document.head.querySelectorAll('style[data-test]').forEach((s) => s.remove());
  document.documentElement.style.removeProperty('--color-primary');
});

// A panel's message list: a reply as the renderer shows it, the thinking line
// the panel marks to be left out, and markup that must never reach the file
// even if something put it on the page.
function messageList(): HTMLElement {
  const style = document.createElement('style');
  style.dataset.test = '';
  style.textContent =
    ':root { --zdb-surface: #101112; --zdb-text: #eeeeee; } .zdb-ai-code { border-color: #abcdef; } .elsewhere { color: #badbad; }' +
    ' @media (min-width: 1px) { .zdb-ai-table { color: #010203; } }';
  document.head.append(style);
  document.documentElement.style.setProperty('--color-primary', '#11518E');
  const reply = `# Plan\nRun <script>window.hacked=1</script> now.\n${FENCE}sql\nSELECT '<img src=x onerror=alert(1)>'\n${FENCE}`;
  const { container } = render(
    <div className="panel">
      <div data-transcript-list="" style={{ maxHeight: 400, overflow: 'auto' }} onClick={() => undefined}>
        <div className="bubble">
          <MessageContent content={reply} />
        </div>
        <div data-transcript-skip="">Thinking...</div>
      </div>
    </div>,
  );
  const list = container.querySelector<HTMLElement>('[data-transcript-list]')!;
  list.insertAdjacentHTML(
    'beforeend',
    '<div onmouseover="steal()"><button onclick="steal()">x</button><script>steal()</script><a href=" javascript:steal()">l</a>' +
      '<svg onload="steal()"><script>steal()</script><a xlink:href="javascript:steal()"></a></svg><img src="y.png" ONERROR="steal()"></div>',
  );
  return list;
}

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

describe('buildTranscriptHtml', () => {
  it('holds no script element, event attribute or script address', () => {
    const doc = parse(buildTranscriptHtml(messageList(), NOW));
    expect(doc.querySelectorAll('script')).toHaveLength(0);
    const attributes = Array.from(doc.querySelectorAll('*')).flatMap((el) => Array.from(el.attributes));
    expect(attributes.filter((a) => a.name.toLowerCase().startsWith('on'))).toEqual([]);
    expect(attributes.filter((a) => /javascript:/i.test(a.value))).toEqual([]);
    // The model's markup is still there, as the text the reader saw.
    expect(doc.body.textContent).toContain('Run <script>window.hacked=1</script> now.');
    expect(doc.querySelector('pre')?.textContent).toBe("SELECT '<img src=x onerror=alert(1)>'");
  });

  it('has the title, header and export line in English', () => {
    const when = NOW.toLocaleString();
    const doc = parse(buildTranscriptHtml(messageList(), NOW));
    expect(doc.documentElement.lang).toBe('en');
    expect(doc.title).toBe(`ZevrinAI conversation — ${when}`);
    expect(doc.querySelector('header h1')?.textContent).toBe('ZevrinAI conversation');
    expect(doc.querySelector('header p')?.textContent).toBe(`Exported ${when} from ZevrinDB`);
  });

  it('copies the list without its height limit, the thinking line or the copy buttons', () => {
    const list = messageList();
    const doc = parse(buildTranscriptHtml(list, NOW));
    const copy = doc.querySelector<HTMLElement>('main [data-transcript-list]')!;
    expect(copy.style.maxHeight).toBe('none');
    expect(copy.style.overflow).toBe('visible');
    expect(doc.body.textContent).not.toContain('Thinking...');
    expect(doc.body.textContent).not.toContain('Copy');
    expect(copy.querySelector('[role="heading"]')?.textContent).toBe('Plan');
    // The page itself is untouched.
    expect(list.style.maxHeight).toBe('400px');
    expect(list.textContent).toContain('Thinking...');
  });

  it("puts the page's colour variables with their current values in a root rule, and the chat's rules", () => {
    const doc = parse(buildTranscriptHtml(messageList(), NOW));
    const css = doc.querySelector('style')!.textContent!;
    const root = css.slice(css.indexOf(':root {'), css.indexOf('}', css.indexOf(':root {')));
    expect(root).toContain('--zdb-surface: #101112;');
    expect(root).toContain('--zdb-text: #eeeeee;');
    expect(root).toContain('--color-primary: #11518E;');
    // The chat's own rules come along so code blocks and tables read the same.
    expect(css).toContain('#abcdef');
    expect(css).toMatch(/@media \(min-width: 1px\) \{\s*\.zdb-ai-table \{\s*color: #010203;\s*\}/);
    expect(css).not.toContain('#badbad');
  });
});

describe('transcriptFileName', () => {
  it('stamps the UTC time', () => {
    expect(transcriptFileName(new Date(Date.UTC(2024, 4, 1, 12, 30, 5, 123)))).toBe('zevrinai-chat-2024-05-01T12-30-05.html');
  });
});
