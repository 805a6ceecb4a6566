// The query socket in Chromium against zevrindb --headless: a page of the
// program runs statements over it on the demo session, a page of another
// origin cannot open it, and a signed-out session ends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import http from 'node:http';
import { callApi, openPage, startSuite } from './headless.mjs';

const { app, browser, skip } = await startSuite();

// Runs in the page: opens the socket as the front-end builds socket
// addresses (ws or wss after the page's scheme, the page's host), sends each
// statement after the previous one's last frame, and gathers every frame and
// how the socket ended.
async function runOverSocket(page, base, statements, afterFirst = null) {
  return page.evaluate(
    async ([address, list, between]) => {
      const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
      const url = address ?? `${scheme}//${window.location.host}/api/ws/query`;
      const socket = new WebSocket(url);
      const frames = [];
      const ended = new Promise((resolve) => socket.addEventListener('close', (e) => resolve({ code: e.code })));
      let lastOfStatement = null;
      socket.addEventListener('message', (e) => {
        const frame = JSON.parse(e.data);
        frames.push(frame);
        if (['complete', 'affected', 'documents', 'error'].includes(frame.type)) lastOfStatement?.();
      });
      const opened = await Promise.race([new Promise((resolve) => socket.addEventListener('open', () => resolve(true))), ended.then(() => false)]);
      if (!opened) return { opened, frames, end: await ended };
      for (const [i, sql] of list.entries()) {
        const done = new Promise((resolve) => {
          lastOfStatement = resolve;
        });
        socket.send(JSON.stringify({ sql }));
        await Promise.race([done, ended]);
        if (i === 0 && between) await fetch(between, { method: 'POST' });
      }
      const end = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve(null), 2000))]);
      if (!end) socket.close();
      return { opened, frames, end };
    },
    [base, statements, afterFirst],
  );
}

test('a page of the program runs statements over the query socket', { skip }, async () => {
  const { page, context, errors } = await openPage(browser, app, '/');
  try {
    const demo = await callApi(page, 'connectDemo');
    assert.ok(demo.ok, demo.message);
    const { opened, frames } = await runOverSocket(page, null, ['SELECT 1 AS one']);
    assert.ok(opened);
    assert.deepEqual(
      frames.map((f) => f.type),
      ['columns', 'batch', 'complete'],
    );
    assert.equal(frames[0].data[0].name, 'one');
    assert.deepEqual(frames[1], { type: 'batch', rows: [[1]], batch: 1 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a page of another origin cannot open the socket, and the refusal is logged', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/');
  const foreign = http.createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
  });
  foreign.listen(0, '127.0.0.1');
  await once(foreign, 'listening');
  try {
    assert.ok((await callApi(page, 'connectDemo')).ok);
    // Same browser, same cookie jar: only the Origin differs.
    const other = await context.newPage();
    await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const socketUrl = `${app.base.replace(/^http/, 'ws')}/api/ws/query`;
    const { opened, end } = await runOverSocket(other, socketUrl, ['SELECT 1']);
    assert.equal(opened, false);
    assert.equal(end.code, 1006);

    let logged = '';
    for (let i = 0; i < 100 && !logged.includes('WS upgrade rejected'); i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      logged = app.logText() + app.output.join('\n');
    }
    const line = logged.split('\n').find((l) => l.includes('WS upgrade rejected — Origin does not match Host'));
    assert.ok(line, 'no origin-rejection line in the log');
    assert.match(line, /route=.?ws_query/);
    assert.match(line, new RegExp(`origin=.?http://127\\.0\\.0\\.1:${foreign.address().port}`));

    // The program's own page still gets its socket.
    assert.equal((await runOverSocket(page, null, ['SELECT 1'])).opened, true);
  } finally {
    foreign.close();
    await context.close();
  }
});

test('after sign-out the open socket answers its next statement with the session error and closes', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/');
  try {
    assert.ok((await callApi(page, 'connectDemo')).ok);
    const { frames, end } = await runOverSocket(page, null, ['SELECT 1', 'SELECT 2'], '/api/disconnect');
    assert.deepEqual(
      frames.map((f) => f.type),
      ['columns', 'batch', 'complete', 'error'],
    );
    assert.equal(frames[3].message, 'Session not found or expired');
    assert.ok(end, 'the socket stayed open');
  } finally {
    await context.close();
  }
});
