import { describe, expect, it, vi } from 'vitest';
import {
  accessKeyHint,
  awsCredentialText,
  awsFromCredentialText,
  chooseProfile,
  DEFAULT_AWS,
  emptyForm,
  formFromSaved,
  headerEnter,
  KEY_ID_FORMAT,
  KEY_ID_PREFIX,
  LONG_TERM_HINT,
  maxTablesCommit,
  reloadOrRollBack,
  activateWithRollBack,
  saveBody,
  saveProblem,
  secretKeyHint,
  SECRET_CHARSET,
  SECRET_LENGTH,
  splitBedrockModel,
  TEMPORARY_HINT,
  testBody,
  type AwsCredentials,
  type ProviderForm,
  type SavedProvider,
} from './rules';

const KEY_ID = 'AKIAIOSFODNN7EXAMPLE';
const TEMP_ID = 'ASIAIOSFODNN7EXAMPLE';
const SECRET = 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY';

function saved(fields: Partial<SavedProvider> = {}): SavedProvider {
  return { model: '', base_url: '', region: '', project_id: '', keyless: false, has_api_key: false, has_credentials: false, has_custom_headers: false, ...fields };
}

function form(provider: string, fields: Partial<ProviderForm> = {}): ProviderForm {
  return { ...emptyForm(provider), ...fields };
}

describe('save checks, first failing one wins', () => {
  const keys = (fields: Partial<AwsCredentials>): AwsCredentials => ({ ...DEFAULT_AWS, tab: 'keys', ...fields });
  const storedOpenAI = formFromSaved('openai', saved({ model: 'gpt-4o', base_url: 'https://a.example/v1', has_api_key: true }));
  const cases: [string, string, ProviderForm, string | null][] = [
    // An empty key, an empty base URL and a bad model at once: the key is named first.
    ['azure-openai', 'key before base URL', form('azure-openai', { model: '' }), 'API key is required.'],
    ['azure-openai', 'base URL required', form('azure-openai', { apiKey: 'k' }), 'Base URL is required.'],
    ['openai', 'scheme before model', form('openai', { apiKey: 'k', baseUrl: 'ftp://x', model: '' }), 'Base URL must start with http:// or https://.'],
    ['openai', 'model', form('openai', { apiKey: 'k', model: ' ' }), 'Model is required.'],
    ['openai', 'stored key for the same address', { ...storedOpenAI, model: 'gpt-4.1' }, null],
    ['openai', 'stored key, another address', { ...storedOpenAI, baseUrl: 'https://b.example/v1' }, 'API key is required.'],
    ['openai', 'stored key cleared', { ...storedOpenAI, apiKeyCleared: true }, 'API key is required.'],
    ['custom', 'custom needs no key', form('custom', { baseUrl: 'http://127.0.0.1:1234/v1', model: 'm' }), null],
    ['custom', 'custom base URL', form('custom', { model: 'm' }), 'Base URL is required.'],
    ['aws-bedrock', 'region before model', form('aws-bedrock', { model: '' }), 'AWS Region is required.'],
    ['aws-bedrock', 'region outside profile', form('aws-bedrock', { region: 'eu-west-1', profile: 'us.' }), '"eu-west-1" is not a valid AWS Region. Select from the dropdown.'],
    ['vertex-ai', 'location', form('vertex-ai', { region: 'mars-1' }), '"mars-1" is not a valid Location. Select from the dropdown.'],
    ['aws-bedrock', 'model before credentials', form('aws-bedrock', { region: 'us-east-1', model: '', aws: keys({}) }), 'Model is required.'],
    ['aws-bedrock', 'default chain', form('aws-bedrock', { region: 'us-east-1' }), null],
    ['aws-bedrock', 'profile name', form('aws-bedrock', { region: 'us-east-1', aws: { ...DEFAULT_AWS, tab: 'profile' } }), 'AWS profile name is required.'],
    ['aws-bedrock', 'bearer', form('aws-bedrock', { region: 'us-east-1', aws: { ...DEFAULT_AWS, tab: 'bearer' } }), 'AWS Bedrock bearer token is required.'],
    ['aws-bedrock', 'both keys', form('aws-bedrock', { region: 'us-east-1', aws: keys({ accessKeyId: KEY_ID }) }), 'Both AWS Access Key ID and Secret Access Key are required.'],
    ['aws-bedrock', 'key prefix', form('aws-bedrock', { region: 'us-east-1', aws: keys({ accessKeyId: 'AKIB' + KEY_ID.slice(4), secretAccessKey: SECRET }) }), KEY_ID_PREFIX],
    ['aws-bedrock', 'key length', form('aws-bedrock', { region: 'us-east-1', aws: keys({ accessKeyId: KEY_ID.slice(0, 19), secretAccessKey: SECRET }) }), KEY_ID_FORMAT],
    ['aws-bedrock', 'secret chars', form('aws-bedrock', { region: 'us-east-1', aws: keys({ accessKeyId: KEY_ID, secretAccessKey: SECRET.slice(0, 39) + '!' }) }), SECRET_CHARSET],
    [
      'aws-bedrock',
      'temporary needs token',
      form('aws-bedrock', { region: 'us-east-1', aws: keys({ accessKeyId: TEMP_ID, secretAccessKey: SECRET }) }),
      'Temporary (ASIA) keys need a session token.',
    ],
    [
      'aws-bedrock',
      'long-term takes no token',
      form('aws-bedrock', { region: 'us-east-1', aws: keys({ accessKeyId: KEY_ID, secretAccessKey: SECRET, sessionToken: 't' }) }),
      'Long-term (AKIA) keys do not use a session token. Remove it.',
    ],
    ['vertex-ai', 'express key', form('vertex-ai', { region: 'us-central1' }), 'Vertex API key is required for Express Mode.'],
    [
      'vertex-ai',
      'express project',
      form('vertex-ai', { region: 'us-central1', vertex: { tab: 'apikey', apiKey: 'k', json: '' } }),
      'GCP project ID is required for Express Mode.',
    ],
    ['vertex-ai', 'json required', form('vertex-ai', { region: 'us-central1', vertex: { tab: 'json', apiKey: '', json: ' ' } }), 'Service account JSON is required.'],
    ['vertex-ai', 'json valid', form('vertex-ai', { region: 'us-central1', vertex: { tab: 'json', apiKey: '', json: '{"a":' } }), 'Service account JSON must be valid JSON.'],
    ['vertex-ai', 'stored credentials', formFromSaved('vertex-ai', saved({ region: 'us-central1', has_credentials: true })), null],
    [
      'openai',
      'header name only',
      form('openai', { apiKey: 'k', headersOpen: true, headers: [{ key: 'X-A', value: '' }] }),
      'Each custom header must have both a name and a value.',
    ],
    [
      'openai',
      'header value only',
      form('openai', {
        apiKey: 'k',
        headersOpen: true,
        headers: [
          { key: 'X-A', value: '1' },
          { key: ' ', value: 'v' },
        ],
      }),
      'Each custom header must have both a name and a value.',
    ],
    [
      'openai',
      'empty header row is fine',
      form('openai', {
        apiKey: 'k',
        headersOpen: true,
        headers: [
          { key: 'X-A', value: '1' },
          { key: '', value: '' },
        ],
      }),
      null,
    ],
  ];
  it.each(cases)('%s: %s', (provider, _name, f, expected) => {
    expect(saveProblem(provider, f)).toBe(expected);
  });
});

describe('Bedrock profiles', () => {
  it.each([
    ['us.anthropic.claude-haiku-5-5', 'us.', 'anthropic.claude-haiku-5-5'],
    ['apac.meta.llama3', 'apac.', 'meta.llama3'],
    ['au.x', 'au.', 'x'],
    ['global.anthropic.claude', '', 'anthropic.claude'],
    ['anthropic.claude', '', 'anthropic.claude'],
    // "eu." must not be taken from a longer vendor id that merely starts alike.
    ['eu.eu.x', 'eu.', 'eu.x'],
  ])('%s splits into profile %j and model %s', (stored, profile, model) => {
    expect(splitBedrockModel(stored)).toEqual({ profile, model });
    const f = formFromSaved('aws-bedrock', saved({ model: stored, region: 'us-east-1' }));
    expect([f.profile, f.model]).toEqual([profile, model]);
  });

  it.each([
    ['us-east-2', 'us.', 'us-east-2'],
    ['eu-west-1', 'us.', 'us-east-1'],
    ['ap-southeast-6', '', 'ap-northeast-1'],
    ['ap-northeast-3', 'jp.', 'ap-northeast-3'],
    ['', 'au.', 'ap-southeast-2'],
  ])('region %j under profile %j becomes %s', (region, prefix, expected) => {
    expect(chooseProfile(form('aws-bedrock', { region }), prefix).region).toBe(expected);
  });

  it('the saved model carries the profile once', () => {
    const f = form('aws-bedrock', { region: 'us-east-1', profile: 'us.', model: 'anthropic.claude-haiku-5-5' });
    expect(saveBody('aws-bedrock', f).model).toBe('us.anthropic.claude-haiku-5-5');
    expect(saveBody('aws-bedrock', { ...f, model: 'us.anthropic.claude-haiku-5-5' }).model).toBe('us.anthropic.claude-haiku-5-5');
    expect(testBody('aws-bedrock', f).model).toBe('us.anthropic.claude-haiku-5-5');
  });
});

describe('access-key hints while typing', () => {
  it.each([
    ['AKI', null],
    ['AKIA', LONG_TERM_HINT],
    ['ASIAXYZ', TEMPORARY_HINT],
    ['AKIB', KEY_ID_PREFIX],
    ['akia1234', KEY_ID_PREFIX],
    ['AKIAabc', KEY_ID_FORMAT],
    [KEY_ID + 'X', KEY_ID_FORMAT],
  ])('key id %j', (id, hint) => {
    expect(accessKeyHint(id)).toBe(hint);
  });
  it.each([
    ['', null],
    [SECRET, null],
    ['abc', SECRET_LENGTH],
    ['abc def', SECRET_CHARSET],
  ])('secret %j', (secret, hint) => {
    expect(secretKeyHint(secret)).toBe(hint);
  });
});

describe('credential text per tab', () => {
  const cases: [string, AwsCredentials, string, string][] = [
    ['default chain', DEFAULT_AWS, '', '{}'],
    ['profile', { ...DEFAULT_AWS, tab: 'profile', profile: ' dev ' }, '{"profile":"dev"}', '{"profile":"dev"}'],
    [
      'long-term keys',
      { ...DEFAULT_AWS, tab: 'keys', accessKeyId: KEY_ID, secretAccessKey: SECRET },
      `{"access_key_id":"${KEY_ID}","secret_access_key":"${SECRET}"}`,
      `{"access_key_id":"${KEY_ID}","secret_access_key":"${SECRET}"}`,
    ],
    [
      'temporary keys',
      { ...DEFAULT_AWS, tab: 'keys', accessKeyId: TEMP_ID, secretAccessKey: SECRET, sessionToken: 'tok' },
      `{"access_key_id":"${TEMP_ID}","secret_access_key":"${SECRET}","session_token":"tok"}`,
      `{"access_key_id":"${TEMP_ID}","secret_access_key":"${SECRET}","session_token":"tok"}`,
    ],
    ['bearer', { ...DEFAULT_AWS, tab: 'bearer', bearerToken: 'bt' }, '{"bearer_token":"bt"}', '{"bearer_token":"bt"}'],
  ];
  it.each(cases)('%s', (_name, aws, onSave, onProbe) => {
    expect(awsCredentialText(aws, 'save')).toBe(onSave);
    expect(awsCredentialText(aws, 'probe')).toBe(onProbe);
    // A revealed credential goes back into the same tab.
    if (onSave) expect(awsFromCredentialText(onSave)).toEqual({ ...aws, profile: aws.profile.trim() });
  });

  it('a revealed value that is not JSON is a bearer token', () => {
    expect(awsFromCredentialText('ABSKtoken')).toEqual({ ...DEFAULT_AWS, tab: 'bearer', bearerToken: 'ABSKtoken' });
  });

  it('model loading and tests send "{}" for the default chain; stored credentials are not overridden', () => {
    const editing = form('aws-bedrock', { region: 'us-east-1' });
    expect(testBody('aws-bedrock', editing).api_key).toBe('{}');
    expect(saveBody('aws-bedrock', editing).api_key).toBe('');
    const stored = formFromSaved('aws-bedrock', saved({ region: 'us-east-1', has_credentials: true }));
    expect('api_key' in testBody('aws-bedrock', stored)).toBe(false);
    expect('api_key' in saveBody('aws-bedrock', stored)).toBe(false);
    // A new region asks for the credentials again.
    expect(saveBody('aws-bedrock', { ...stored, region: 'us-west-2' }).api_key).toBe('');
  });
});

describe('what a save sends', () => {
  it.each([
    ['typed key', form('openai', { apiKey: ' sk-1 ' }), { api_key: 'sk-1' }],
    ['cleared key', { ...formFromSaved('openai', saved({ has_api_key: true })), apiKeyCleared: true }, { api_key: '' }],
    ['untouched key', formFromSaved('openai', saved({ has_api_key: true })), { api_key: undefined }],
    ['keyless custom', form('custom', { keyless: true, baseUrl: 'http://h/v1' }), { keyless: true, api_key: undefined }],
    ['vertex key', form('vertex-ai', { vertex: { tab: 'apikey', apiKey: 'vk', json: '' }, projectId: ' p ' }), { api_key: 'vk', credentials: '', project_id: 'p' }],
    ['vertex json', form('vertex-ai', { vertex: { tab: 'json', apiKey: '', json: '{}' } }), { api_key: '', credentials: '{}', project_id: null }],
    [
      'new headers',
      form('openai', {
        headersOpen: true,
        headers: [
          { key: ' X-A ', value: ' 1 ' },
          { key: '', value: '' },
        ],
      }),
      { custom_headers: [{ key: 'X-A', value: '1' }] },
    ],
    ['stored headers untouched', formFromSaved('openai', saved({ has_custom_headers: true })), { custom_headers: undefined }],
    ['stored headers reset to none', { ...formFromSaved('openai', saved({ has_custom_headers: true })), headersReset: true, headersOpen: true }, { custom_headers: [] }],
    ['editor opened and left empty', form('openai', { headersOpen: true }), { custom_headers: undefined }],
  ] as [string, ProviderForm, Record<string, unknown>][])('%s', (_name, f, expected) => {
    const provider = _name.startsWith('vertex') ? 'vertex-ai' : _name.includes('custom') ? 'custom' : 'openai';
    const body = saveBody(provider, f);
    for (const [key, value] of Object.entries(expected)) expect(body[key]).toEqual(value);
  });
});

describe('Enter in a header value field', () => {
  const row = (key: string, value: string) => ({ key, value });
  it.each([
    ['one filled row: add a row', [row('A', '1')], 0, { insertAfter: 0 }],
    ['next row empty: go there', [row('A', '1'), row('', '')], 0, { focus: 1 }],
    ['next row filled: insert between', [row('A', '1'), row('B', '2')], 0, { insertAfter: 0 }],
    ['last row empty among several: stay', [row('A', '1'), row('', '')], 1, null],
    ['only row empty: add one', [row('', '')], 0, { insertAfter: 0 }],
  ])('%s', (_name, rows, at, expected) => {
    expect(headerEnter(rows, at)).toEqual(expected);
  });
});

describe('Max tables in AI context', () => {
  it.each([
    ['', false, { value: null }],
    ['  ', false, { value: null }],
    ['0', false, { value: 1 }],
    ['5000', false, { value: 1000 }],
    ['abc', false, { value: 1 }],
    ['12.6', false, { value: 13 }],
    ['250', false, { value: 250 }],
    // While the page closes an invalid or blank text writes nothing.
    ['abc', true, undefined],
    ['', true, undefined],
    ['300', true, { value: 300 }],
  ])('%j (closing: %s)', (typed, dismissing, expected) => {
    expect(maxTablesCommit(typed, dismissing)).toEqual(expected);
  });
});

describe('activation with rollback', () => {
  function recorder(reloads: unknown[]) {
    const log: string[] = [];
    return {
      log,
      calls: {
        activate: vi.fn(async (p: string | null) => {
          log.push(`activate ${p}`);
        }),
        reload: vi.fn(async () => {
          log.push('reload');
          const next = reloads.shift();
          if (next instanceof Error) throw next;
          return next;
        }),
      },
    };
  }

  it.each([
    ['reload enabled', [{ enabled: true }], null, ['reload']],
    ['reload off with its error', [{ enabled: false, error: 'bad key' }, { enabled: true }], 'bad key', ['reload', 'activate openai', 'reload']],
    ['reload off without error', [{ enabled: false }, { enabled: true }], 'Failed to activate AI provider', ['reload', 'activate openai', 'reload']],
    ['reload fails', [new Error('down'), { enabled: true }], 'down', ['reload', 'activate openai', 'reload']],
    ['reload fails silently', [new Error(''), new Error('again')], 'Reload failed', ['reload', 'activate openai', 'reload']],
  ])('after a save: %s', async (_name, reloads, error, log) => {
    const r = recorder(reloads);
    expect(await reloadOrRollBack(r.calls, 'openai')).toBe(error);
    expect(r.log).toEqual(log);
  });

  it('switching to a saved provider rolls back to the one active before', async () => {
    const r = recorder([{ enabled: false, error: 'no key' }, { enabled: true }]);
    expect(await activateWithRollBack(r.calls, 'anthropic', 'openai')).toBe('no key');
    expect(r.log).toEqual(['activate anthropic', 'reload', 'activate openai', 'reload']);
    const none = recorder([{ enabled: false }, { enabled: false }]);
    expect(await activateWithRollBack(none.calls, 'anthropic', null)).toBe('Failed to activate AI provider');
    expect(none.log).toEqual(['activate anthropic', 'reload', 'activate null', 'reload']);
  });
});
