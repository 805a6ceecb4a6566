import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const indexHtml = readFileSync(path.resolve(__dirname, '../../index.html'), 'utf8');
const prePaint = /<script>([\s\S]*?)<\/script>/.exec(indexHtml)![1];

function runAt(url: string) {
  window.history.replaceState(null, '', url);
  const lengthBefore = window.history.length;
  new Function(prePaint)();
  return { lengthBefore };
}

afterEach(() => {
  window.__ZDB_INITIAL_CREDENTIALS = undefined;
  window.__ZDB_INITIAL_HANDOFF = undefined;
  window.sessionStorage.clear();
  window.history.replaceState(null, '', '/');
});

describe('pre-paint script', () => {
  it.each([
    ['/login?credentials=blob&theme=dark#handoff=tok', '/login?theme=dark', 'blob', 'tok'],
    ['/?handoff=h1#credentials=c1&x=1', '/#x=1', 'c1', 'h1'],
    ['/?credentials=q#credentials=f', '/', 'q', undefined],
    ['/explorer?force=1&credentials=a%2Bb%3D', '/explorer?force=1', 'a+b=', undefined],
    ['/?theme=light', '/?theme=light', undefined, undefined],
  ])('%s ends as %s', (start, end, credentials, handoff) => {
    const { lengthBefore } = runAt(start);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(end);
    expect(window.__ZDB_INITIAL_CREDENTIALS).toBe(credentials);
    expect(window.__ZDB_INITIAL_HANDOFF).toBe(handoff);
    expect(window.history.length).toBe(lengthBefore);
  });

  it('moves the launch key from the fragment to session storage', () => {
    runAt('/?theme=dark#launch=k3y&other=1');
    expect(window.location.hash).toBe('#other=1');
    expect(window.sessionStorage.getItem('zevrindb.launchKey')).toBe('k3y');
  });

  it('the index page carries the pre-paint colours, title and root', () => {
    expect(indexHtml).toContain('<title>ZevrinDB</title>');
    expect(indexHtml).toContain('<div id="root"></div>');
    expect(indexHtml).toMatch(/background: #121212 !important;\s*color: #e5e5e5;/);
    expect(indexHtml.indexOf('<script>')).toBeLessThan(indexHtml.indexOf('<style>'));
  });
});
