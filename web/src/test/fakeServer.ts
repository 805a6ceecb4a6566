// A stand-in for the API server in unit tests: records every request and
// answers through a route handler.
import { vi } from 'vitest';

export interface Recorded {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

type Answered = { status?: number; body?: unknown; text?: string; headers?: Record<string, string> };
export type Answer = Answered | Promise<Answered>;
export type Handler = (req: Recorded) => Answer | undefined;

export function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}

export function fakeServer(handler: Handler) {
  const requests: Recorded[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries((init.headers as Record<string, string>) ?? {})) headers[k.toLowerCase()] = v;
    const rec: Recorded = {
      method: init.method ?? 'GET',
      url,
      path: url.split('?')[0],
      headers,
      body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
    };
    requests.push(rec);
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    const answer = (await handler(rec)) ?? { status: 200, body: { data: {} } };
    const status = answer.status ?? 200;
    if (answer.text !== undefined) return new Response(answer.text === '' ? null : answer.text, { status, headers: answer.headers });
    return jsonResponse(status, answer.body ?? { data: {} });
  });
  vi.stubGlobal('fetch', fetchMock);
  return { requests, fetchMock, paths: () => requests.map((r) => `${r.method} ${r.url}`) };
}

export function sessionAnswer(fields: Record<string, unknown> = {}) {
  return {
    data: {
      connection_id: 'c_1',
      database_type: 'postgres',
      host: 'db.local',
      database: 'app',
      schemas: ['public'],
      metadata: {},
      ...fields,
    },
  };
}
