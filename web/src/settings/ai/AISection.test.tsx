import { act, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../stores/app';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { fakeServer, type Answer, type Recorded } from '../../test/fakeServer';
import { resetStores } from '../../test/resetStores';
import { AISection, REVEAL_MS, TEST_RESULT_MS } from './AISection';

const KEY = 'sk-test-0123456789-secret';

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true, desktop: true });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const openaiSaved = {
  provider: 'openai',
  model: 'gpt-4o',
  providers: {
    openai: {
      model: 'gpt-4o',
      base_url: 'https://api.example.com/v1',
      region: null,
      project_id: null,
      keyless: false,
      has_api_key: true,
      has_credentials: false,
      has_custom_headers: false,
    },
  },
  max_tables: null,
  has_secret_store: true,
};

function aiServer(settings: unknown, extra: (r: Recorded) => Answer | undefined = () => undefined) {
  return fakeServer((r) => {
    const answer = extra(r);
    if (answer) return answer;
    if (r.path === '/api/settings/ai-public' || r.path === '/api/settings/ai') return { body: { data: settings } };
    if (r.path === '/api/ai/providers') return { body: { data: { enabled: false, providers: [] } } };
    if (r.path === '/api/ai/reload') return { body: { data: { enabled: true, provider: 'openai' } } };
    return undefined;
  });
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function show() {
  const view = render(
    <StrictMode>
      <AISection />
    </StrictMode>,
  );
  await settle();
  await settle();
  return view;
}

function typeInto(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

async function chooseProvider(name: string) {
  fireEvent.click(screen.getByRole('combobox', { name: 'Provider' }));
  fireEvent.click(screen.getByRole('option', { name }));
  await settle();
}

function everythingStored(): string {
  const parts: string[] = [window.location.href, document.cookie];
  for (const store of [window.localStorage, window.sessionStorage]) {
    for (let i = 0; i < store.length; i++) {
      const k = store.key(i)!;
      parts.push(k, store.getItem(k) ?? '');
    }
  }
  return parts.join('\n');
}

describe('typed secrets', () => {
  it('live only in the form: never stored or logged, kept per provider across a switch, gone after a save', async () => {
    const logged: unknown[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation((...args) => void logged.push(...args));
    const server = aiServer({ provider: null, providers: {}, has_secret_store: true });
    await show();
    await chooseProvider('Anthropic');
    const field = screen.getByLabelText('API Key') as HTMLInputElement;
    expect([field.type, field.getAttribute('autocomplete'), field.getAttribute('spellcheck')]).toEqual(['password', 'off', 'false']);
    typeInto('API Key', KEY);

    // Away and back: what was typed stays with its provider and goes to no other.
    typeInto('Model', 'claude-sonnet-5-5');
    await chooseProvider('OpenAI');
    expect((screen.getByLabelText('API Key') as HTMLInputElement).value).toBe('');
    await chooseProvider('Anthropic');
    expect((screen.getByLabelText('API Key') as HTMLInputElement).value).toBe(KEY);
    expect((screen.getByRole('combobox', { name: 'Model' }) as HTMLInputElement).value).toBe('claude-sonnet-5-5');

    fireEvent.click(screen.getByRole('button', { name: 'Save & Activate' }));
    await settle();
    await settle();
    const saved = server.requests.find((r) => r.path === '/api/settings/ai' && r.method === 'POST');
    expect(saved?.body).toMatchObject({ provider: 'anthropic', api_key: KEY, model: 'claude-sonnet-5-5' });
    expect(screen.getByTestId('ai-saved').textContent).toBe('Saved & activated!');
    expect(screen.queryByDisplayValue(KEY)).toBeNull();

    expect(everythingStored()).not.toContain(KEY);
    expect(server.requests.every((r) => !r.url.includes(KEY))).toBe(true);
    expect(JSON.stringify(logged.map(String))).not.toContain(KEY);
  });

  it('a key revealed on request hides after 30 s, on Hide, and its timer ends with the section', async () => {
    aiServer(openaiSaved, (r) =>
      r.path === '/api/settings/ai/providers/openai/secrets' ? { body: { data: { api_key: KEY, credentials: null, custom_headers: null } } } : undefined,
    );
    const view = await show();
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    // Asked first; nothing read yet.
    expect(screen.getByText('Show saved credentials?')).toBeTruthy();
    expect(screen.queryByDisplayValue(KEY)).toBeNull();
    fireEvent.click(screen.getByTestId('confirm-dialog').querySelector('.zdb-danger')!);
    await settle();
    expect((screen.getByLabelText('Revealed API key') as HTMLInputElement).value).toBe(KEY);
    await wait(REVEAL_MS - 1);
    expect(screen.queryByDisplayValue(KEY)).not.toBeNull();
    await wait(1);
    expect(screen.queryByDisplayValue(KEY)).toBeNull();
    expect(screen.getByTestId('api-key-stored')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    fireEvent.click(screen.getByTestId('confirm-dialog').querySelector('.zdb-danger')!);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    expect(screen.queryByDisplayValue(KEY)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    fireEvent.click(screen.getByTestId('confirm-dialog').querySelector('.zdb-danger')!);
    await settle();
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a failed reveal says so', async () => {
    aiServer(openaiSaved, (r) => (r.path.endsWith('/secrets') ? { status: 500, body: { error: { code: 'X', message: '' } } } : undefined));
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    fireEvent.click(screen.getByTestId('confirm-dialog').querySelector('.zdb-danger')!);
    await settle();
    expect(screen.getByTestId('ai-error').textContent).toContain('Request failed (500)');
  });

  it('a new base URL asks for the key again; only the model changed does not', async () => {
    const server = aiServer(openaiSaved);
    await show();
    expect(screen.getByTestId('api-key-stored')).toBeTruthy();
    typeInto('Model', 'gpt-4.1');
    fireEvent.click(screen.getByRole('button', { name: 'Save & Activate' }));
    await settle();
    await settle();
    const body = server.requests.find((r) => r.method === 'POST' && r.path === '/api/settings/ai')?.body as Record<string, unknown>;
    expect(body.model).toBe('gpt-4.1');
    expect('api_key' in body).toBe(false);

    typeInto('Base URL', 'https://other.example.com/v1');
    expect(screen.queryByTestId('api-key-stored')).toBeNull();
    expect((screen.getByLabelText('API Key') as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Save & Activate' }));
    await settle();
    expect(screen.getByTestId('ai-error').textContent).toBe('API key is required.');
  });
});

describe('test connection', () => {
  const answer = { ok: true, reply: 'OK', provider: 'openai', model: 'gpt-4o', latencyMs: 12 };

  it('the result goes when the model changes and 20 s after it came', async () => {
    aiServer(openaiSaved, (r) => (r.path === '/api/settings/ai/test' ? { body: { data: answer } } : undefined));
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    await settle();
    expect(screen.getByTestId('ai-test-status').textContent).toBe('Replied OK · openai · gpt-4o · 12 ms');
    typeInto('Model', 'gpt-4.1');
    expect(screen.queryByTestId('ai-test-result')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    await settle();
    await wait(TEST_RESULT_MS - 1);
    expect(screen.getByTestId('ai-test-result')).toBeTruthy();
    await wait(1);
    expect(screen.queryByTestId('ai-test-result')).toBeNull();
  });

  it.each([
    ['an error', { ok: false, error: 'Invalid key\n• check it\n• retry', provider: 'openai', model: 'm', latencyMs: 0 }, 'Test failed · openai · m · 0 ms'],
    ['a reply without ok', { ok: false, reply: 'Hello <b>there</b>', provider: 'openai', model: 'm', latencyMs: 5 }, 'Reply did not contain "ok" · openai · m · 5 ms'],
  ])('%s', async (_name, data, status) => {
    aiServer(openaiSaved, (r) => (r.path === '/api/settings/ai/test' ? { body: { data } } : undefined));
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    await settle();
    expect(screen.getByTestId('ai-test-status').textContent).toBe(status);
    // Server text is shown as text, never as markup.
    expect(screen.getByTestId('ai-test-result').querySelector('b')).toBeNull();
  });

  it('a failed request', async () => {
    aiServer(openaiSaved, (r) =>
      r.path === '/api/settings/ai/test' ? { status: 400, body: { error: { code: 'BAD_REQUEST', message: 'Type the API key to test a different endpoint' } } } : undefined,
    );
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    await settle();
    expect(screen.getByTestId('ai-test-result').textContent).toContain('Test failed: Type the API key to test a different endpoint');
  });
});

describe('save & activate', () => {
  it('a reload that leaves AI off puts the previous provider back and says why', async () => {
    let reloads = 0;
    const server = aiServer(openaiSaved, (r) =>
      r.path === '/api/ai/reload' ? { body: { data: ++reloads === 1 ? { enabled: false, error: null } : { enabled: true } } } : undefined,
    );
    await show();
    await chooseProvider('Anthropic');
    typeInto('API Key', KEY);
    fireEvent.click(screen.getByRole('button', { name: 'Save & Activate' }));
    await settle();
    await settle();
    const writes = server.requests.filter((r) => r.method === 'POST').map((r) => `${r.path} ${JSON.stringify(r.body ?? null)}`);
    expect(writes.slice(0, 4)).toEqual([
      expect.stringMatching(/^\/api\/settings\/ai \{"provider":"anthropic"/),
      '/api/ai/reload null',
      '/api/settings/ai {"provider":"openai","activate_only":true}',
      '/api/ai/reload null',
    ]);
    expect(screen.getByTestId('ai-error').textContent).toContain('Failed to activate AI provider');
    expect(screen.queryByDisplayValue(KEY)).toBeNull();
  });

  it('a failed save keeps the form and offers the error to copy', async () => {
    aiServer({ provider: null, providers: {}, has_secret_store: true }, (r) =>
      r.method === 'POST' && r.path === '/api/settings/ai' ? { status: 500, body: { error: { code: 'INTERNAL', message: '' } } } : undefined,
    );
    await show();
    await chooseProvider('OpenAI');
    typeInto('API Key', KEY);
    fireEvent.click(screen.getByRole('button', { name: 'Save & Activate' }));
    await settle();
    expect(screen.getByTestId('ai-error').textContent).toContain('Request failed (500)');
    expect(screen.getByRole('button', { name: 'Copy error' })).toBeTruthy();
  });
});

describe('custom provider discovery', () => {
  it('asks 500 ms after the last change, drops late answers, and offers a retry', async () => {
    let calls = 0;
    const server = aiServer({ provider: null, providers: {}, has_secret_store: true }, (r) => {
      if (r.path !== '/api/settings/ai/models') return undefined;
      calls++;
      if (calls === 1) return { status: 502, body: { error: { code: 'AI', message: 'down' } } };
      return { body: { data: { models: ['m-a', 'm-b'] } } };
    });
    await show();
    await chooseProvider('Custom (OpenAI-compatible)');
    typeInto('Base URL', 'http://127.0.0.1:1');
    await wait(400);
    typeInto('Base URL', 'http://127.0.0.1:2/v1');
    await wait(499);
    expect(calls).toBe(0);
    await wait(1);
    await settle();
    expect(calls).toBe(1);
    expect(server.requests.find((r) => r.path === '/api/settings/ai/models')?.body).toEqual({ provider: 'custom', base_url: 'http://127.0.0.1:2/v1', keyless: false });
    expect(screen.getByTestId('discovery-failed').textContent).toContain('Could not fetch models');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await wait(500);
    await settle();
    expect((screen.getByRole('combobox', { name: 'Model' }) as HTMLInputElement).value).toBe('m-a');
  });
});

describe('header editor', () => {
  it('Enter in a value field adds a row and moves there; on the empty last row it does nothing', async () => {
    aiServer({ provider: null, providers: {}, has_secret_store: true });
    await show();
    await chooseProvider('OpenAI');
    fireEvent.click(screen.getByRole('button', { name: '+ Add Custom Headers' }));
    typeInto('Header name 1', 'X-Org-Id');
    typeInto('Header value 1', 'org-7');
    const value1 = screen.getByLabelText('Header value 1') as HTMLInputElement;
    expect([value1.type, value1.getAttribute('autocomplete')]).toEqual(['password', 'off']);
    fireEvent.keyDown(value1, { key: 'Enter' });
    await settle();
    expect(document.activeElement).toBe(screen.getByLabelText('Header value 2'));
    fireEvent.keyDown(screen.getByLabelText('Header value 2'), { key: 'Enter' });
    await settle();
    expect(screen.queryByLabelText('Header value 3')).toBeNull();
    typeInto('Header name 2', 'X-Trace');
    fireEvent.click(screen.getByRole('button', { name: 'Save & Activate' }));
    await settle();
    expect(screen.getByTestId('ai-error').textContent).toBe('API key is required.');
    typeInto('API Key', KEY);
    fireEvent.click(screen.getByRole('button', { name: 'Save & Activate' }));
    await settle();
    expect(screen.getByTestId('ai-error').textContent).toBe('Each custom header must have both a name and a value.');
  });
});

describe('modes without the configuration', () => {
  it('server mode shows only its box with the runtime provider', async () => {
    useAppStore.setState({ standalone: false });
    aiServer({}, (r) => (r.path === '/api/ai/providers' ? { body: { data: { enabled: true, providers: [{ display_name: 'OpenAI', models: ['gpt-4o'] }] } } } : undefined));
    await show();
    expect(screen.getByTestId('server-mode-box').textContent).toContain('AI is active: OpenAI / gpt-4o');
    expect(screen.queryByRole('combobox', { name: 'Provider' })).toBeNull();
  });

  it('a provider set by the environment shows only the environment box', async () => {
    aiServer({ provider: null, providers: {}, has_secret_store: true }, (r) =>
      r.path === '/api/ai/providers' ? { body: { data: { enabled: true, providers: [{ display_name: 'Anthropic', models: ['claude-haiku-5-5'] }] } } } : undefined,
    );
    await show();
    expect(screen.getByTestId('ai-environment-box').textContent).toContain('AI is active: Anthropic / claude-haiku-5-5');
    expect(screen.queryByRole('combobox', { name: 'Provider' })).toBeNull();
  });
});

describe('disable and clear', () => {
  it('Disable AI asks once per session when told so and announces each change', async () => {
    let provider: string | null = 'openai';
    const server = aiServer(null, (r) => {
      if (r.method === 'DELETE' && r.path === '/api/settings/ai') provider = null;
      if (r.path === '/api/settings/ai-public') return { body: { data: { ...openaiSaved, provider } } };
      if (r.method === 'POST' && r.path === '/api/settings/ai' && (r.body as { activate_only?: boolean }).activate_only) provider = 'openai';
      return undefined;
    });
    const changes = vi.fn();
    window.addEventListener('zevrindb-ai-changed', changes);
    try {
      await show();
      fireEvent.click(screen.getByRole('button', { name: 'Disable AI' }));
      const dialog = screen.getByTestId('confirm-dialog');
      expect(dialog.textContent).toContain('Disable OpenAI?');
      fireEvent.click(screen.getByLabelText("Don't ask again this session"));
      fireEvent.click(screen.getByRole('button', { name: 'Disable' }));
      await settle();
      await settle();
      expect(server.requests.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual(['/api/settings/ai']);
      expect(changes).toHaveBeenCalledTimes(1);
      expect(screen.getByText('No provider active')).toBeTruthy();

      // Pressing the saved provider activates it again; Disable then asks nothing.
      fireEvent.click(screen.getByRole('button', { name: 'OpenAI' }));
      await settle();
      await settle();
      expect(changes).toHaveBeenCalledTimes(2);
      fireEvent.click(screen.getByRole('button', { name: 'Disable AI' }));
      expect(screen.queryByTestId('confirm-dialog')).toBeNull();
      await settle();
      await settle();
      expect(server.requests.filter((r) => r.method === 'DELETE')).toHaveLength(2);
      expect(changes).toHaveBeenCalledTimes(3);
    } finally {
      window.removeEventListener('zevrindb-ai-changed', changes);
      useConfirmSkipStore.getState().set('skipDisableAI', false);
    }
  });
});

describe('clearing', () => {
  it('Clear AI settings removes one provider, Clear all the rest, each after asking', async () => {
    let providers: Record<string, unknown> = {
      openai: openaiSaved.providers.openai,
      anthropic: { model: 'claude-haiku-5-5', has_api_key: true },
    };
    const server = aiServer(null, (r) => {
      if (r.method === 'DELETE' && r.path === '/api/settings/ai/providers/anthropic') delete providers.anthropic;
      if (r.method === 'DELETE' && r.path === '/api/settings/ai/all') providers = {};
      if (r.path === '/api/settings/ai-public') return { body: { data: { provider: null, providers, has_secret_store: true } } };
      return undefined;
    });
    await show();
    expect(screen.getByText('No provider active')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Deactivate AI' })).toBeNull();
    await chooseProvider('Anthropic');
    fireEvent.click(screen.getByRole('button', { name: 'Clear AI settings' }));
    expect(screen.getByTestId('confirm-dialog').textContent).toContain('Are you sure you want to delete Anthropic?');
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    await settle();
    await settle();
    expect(screen.queryByRole('button', { name: 'Clear AI settings' })).toBeNull();
    expect(screen.getByRole('group', { name: 'Saved providers' }).textContent).toBe('OpenAI');

    await chooseProvider('Not configured');
    fireEvent.click(screen.getByRole('button', { name: 'Clear all AI settings' }));
    expect(screen.getByTestId('confirm-dialog').textContent).toContain('all saved AI providers');
    fireEvent.click(screen.getByRole('button', { name: 'Clear all' }));
    await settle();
    await settle();
    expect(server.requests.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual(['/api/settings/ai/providers/anthropic', '/api/settings/ai/all']);
    expect(screen.queryByTestId('ai-status')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Clear all AI settings' })).toBeNull();
  });
});

describe('cloud providers', () => {
  it('Bedrock: a profile that excludes the region moves it, and models load for the region with the credential text', async () => {
    const server = aiServer({ provider: null, providers: {}, has_secret_store: true }, (r) =>
      r.path === '/api/settings/ai/bedrock/models'
        ? {
            body: {
              data: {
                models: [
                  { id: 'anthropic.claude-haiku-5-5', provider: 'Anthropic' },
                  { id: 'meta.llama3-1-70b-instruct-v1:0', provider: 'Meta' },
                ],
              },
            },
          }
        : undefined,
    );
    await show();
    await chooseProvider('AWS Bedrock');
    await wait(500);
    expect(screen.getByText('Choose a region first.')).toBeTruthy();
    typeInto('AWS Region', 'eu-west-1');
    fireEvent.click(screen.getByRole('combobox', { name: 'Inference profile (optional)' }));
    fireEvent.click(screen.getByRole('option', { name: 'US (us.)' }));
    expect((screen.getByRole('combobox', { name: 'AWS Region' }) as HTMLInputElement).value).toBe('us-east-1');
    expect(screen.getByText('Effective model ID:').textContent).toContain('us.anthropic.claude-haiku-5-5');
    await wait(500);
    await settle();
    const asked = server.requests.filter((r) => r.path === '/api/settings/ai/bedrock/models').map((r) => r.body);
    expect(asked).toEqual([{ region: 'us-east-1', api_key: '{}' }]);
    fireEvent.click(screen.getByRole('combobox', { name: 'Model' }));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['anthropic.claude-haiku-5-5', 'meta.llama3-1-70b-instruct-v1:0']);
  });

  it('Vertex: revealed credentials open the editor, and hiding closes it unless they were changed', async () => {
    const json = '{"type":"service_account","project_id":"p1"}';
    aiServer(
      {
        provider: 'vertex-ai',
        model: 'google/gemini-3.8-flash',
        providers: { 'vertex-ai': { model: 'google/gemini-3.8-flash', region: 'us-central1', has_credentials: true } },
        has_secret_store: true,
      },
      (r) => (r.path.endsWith('/secrets') ? { body: { data: { api_key: null, credentials: json, custom_headers: null } } } : undefined),
    );
    await show();
    const reveal = async () => {
      fireEvent.click(screen.getByTestId('vertex-stored').querySelector('button')!);
      fireEvent.click(screen.getByTestId('confirm-dialog').querySelector('.zdb-danger')!);
      await settle();
    };
    await reveal();
    const area = screen.getByTestId('vertex-editor').querySelector('textarea')!;
    expect(area.value).toBe(json);
    await wait(REVEAL_MS);
    expect(screen.queryByTestId('vertex-editor')).toBeNull();
    expect(screen.getByTestId('vertex-stored')).toBeTruthy();

    await reveal();
    fireEvent.change(screen.getByTestId('vertex-editor').querySelector('textarea')!, { target: { value: '{"type":"service_account"}' } });
    await wait(REVEAL_MS);
    expect(screen.getByTestId('vertex-editor').querySelector('textarea')!.value).toBe('{"type":"service_account"}');
  });
});
