import { describe, expect, it } from 'vitest';
import { apiPath, encodeSegment, withQuery } from './path';

describe('path segments', () => {
  it.each([
    ['plain', 'plain'],
    ['a/b', 'a%2Fb'],
    ['what?', 'what%3F'],
    ['#hash', '%23hash'],
    ['100%', '100%25'],
    ['%2e%2e', '%252e%252e'],
    ['with blank', 'with%20blank'],
    [' ', '%20'],
    ['a/../../b?c', 'a%2F..%2F..%2Fb%3Fc'],
    ['Straße', 'Stra%C3%9Fe'],
    ['表', '%E8%A1%A8'],
    ['...', '...'],
    ['.hidden', '.hidden'],
    [42, '42'],
  ])('%j encodes as %s', (value, encoded) => {
    expect(encodeSegment(value)).toBe(encoded);
  });

  it.each([[''], ['.'], ['..'], ['\ud800']])('%j is refused', (value) => {
    expect(() => encodeSegment(value)).toThrowError(expect.objectContaining({ name: 'ApiError', code: 'INVALID_PATH_SEGMENT', status: 0 }));
  });

  it('the refusal names the value', () => {
    expect(() => encodeSegment('..')).toThrow('The name ".." cannot be sent in a request path.');
  });

  it('the template tag encodes each value and nothing else', () => {
    expect(apiPath`/schemas/${'x/y'}/tables/${'a b'}/columns`).toBe('/schemas/x%2Fy/tables/a%20b/columns');
  });

  it('builds query strings, leaving out absent values', () => {
    expect(withQuery('/p', { a: 'x&y=z', b: undefined, c: null, d: 0, e: true })).toBe('/p?a=x%26y%3Dz&d=0&e=true');
    expect(withQuery('/p', {})).toBe('/p');
  });
});
