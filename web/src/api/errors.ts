export interface MissingDatabase {
  dbType: string;
  recordTitle?: string;
  vaultName?: string;
  recordType?: string;
}

export interface ApiErrorExtras {
  confirmationToken?: string;
  operations?: unknown;
  missingDatabase?: MissingDatabase;
  aadTokenChallenge?: string;
}

export class ApiError extends Error implements ApiErrorExtras {
  readonly status: number;
  readonly code: string;
  confirmationToken?: string;
  operations?: unknown;
  missingDatabase?: MissingDatabase;
  aadTokenChallenge?: string;

  constructor(status: number, code: string, message: string, extras: ApiErrorExtras = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    Object.assign(this, extras);
  }
}

export function isApiError(err: unknown): err is ApiError {
  return err instanceof ApiError;
}

export function errorMessage(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  return fallback;
}

export function isAbort(err: unknown): boolean {
  return err instanceof DOMException ? err.name === 'AbortError' : (err as { name?: string } | null)?.name === 'AbortError';
}
