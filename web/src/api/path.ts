import { ApiError } from './errors';

// Status 0 marks an error raised in the page: the request was never sent.
export const CLIENT_ERROR_STATUS = 0;
export const INVALID_PATH_SEGMENT = 'INVALID_PATH_SEGMENT';

// The one encoder for every value placed into a request path. Browsers and
// servers fold "." and ".." segments even when percent-encoded, so a table
// named ".." would address a different route: such names are refused.
export function encodeSegment(value: string | number): string {
  const text = String(value);
  if (text === '') {
    throw new ApiError(CLIENT_ERROR_STATUS, INVALID_PATH_SEGMENT, 'An empty name cannot be sent in a request path.');
  }
  if (text === '.' || text === '..') {
    throw new ApiError(CLIENT_ERROR_STATUS, INVALID_PATH_SEGMENT, `The name "${text}" cannot be sent in a request path.`);
  }
  try {
    return encodeURIComponent(text);
  } catch {
    // Lone surrogates cannot be written as UTF-8.
    throw new ApiError(CLIENT_ERROR_STATUS, INVALID_PATH_SEGMENT, 'The name holds characters that cannot be sent in a request path.');
  }
}

// Template tag: every interpolated value becomes one encoded path segment.
export function apiPath(strings: TemplateStringsArray, ...values: Array<string | number>): string {
  let out = strings[0];
  values.forEach((value, i) => {
    out += encodeSegment(value) + strings[i + 1];
  });
  return out;
}

export type QueryValue = string | number | boolean | null | undefined;

// Appends a query string; null and undefined values are left out.
export function withQuery(path: string, params: Record<string, QueryValue>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined) continue;
    search.append(key, String(value));
  }
  const text = search.toString();
  return text ? `${path}?${text}` : path;
}
