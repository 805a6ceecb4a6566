import { useCallback, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { Dialog } from '../ui/Dialog';

function PasswordPrompt({ name, onDone }: { name: string; onDone(password: string | null): void }) {
  const [password, setPassword] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onDone(password);
  };
  return (
    <Dialog title="Password required" onClose={() => onDone(null)} initialFocus={field} layer={1300} testId="password-prompt">
      <form className="zdb-form" onSubmit={submit}>
        <p>
          <strong>{name}</strong> has no stored password on this device. Enter the database password to connect — it is used for this connection only and is not saved.
        </p>
        <label className="zdb-field">
          <span>Password</span>
          <input ref={field} type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <div className="zdb-actions">
          <button type="button" onClick={() => onDone(null)}>
            Cancel
          </button>
          <button type="submit" className="zdb-primary">
            Connect
          </button>
        </div>
      </form>
    </Dialog>
  );
}

// `requestPassword(name)` resolves with the typed password (possibly empty)
// or null when cancelled; render `prompt` somewhere in the tree.
export function usePasswordPrompt(): { prompt: ReactNode; requestPassword(name: string): Promise<string | null> } {
  const [pending, setPending] = useState<{ name: string; resolve(v: string | null): void } | null>(null);
  const requestPassword = useCallback(
    (name: string) =>
      new Promise<string | null>((resolve) => {
        setPending((previous) => {
          previous?.resolve(null);
          return { name, resolve };
        });
      }),
    [],
  );
  const prompt = pending ? (
    <PasswordPrompt
      name={pending.name}
      onDone={(value) => {
        pending.resolve(value);
        setPending(null);
      }}
    />
  ) : null;
  return { prompt, requestPassword };
}
