// Small pieces of the AI section: secret inputs, stored-secret boxes, the
// copy button and the tab strip of the credential editors.
import { useRef, useState, type ComponentPropsWithRef, type KeyboardEvent, type ReactNode } from 'react';
import { copyText } from '../../grid/clipboard';
import type { ProviderForm } from './rules';

// What every credential editor gets from the provider's fields.
export interface CredentialFieldProps {
  form: ProviderForm;
  disabled: boolean;
  onChange(patch: Partial<ProviderForm>): void;
  onShow(): void;
}

// A typed secret: never offered to the browser's form memory or spell checker.
export function SecretInput(props: Omit<ComponentPropsWithRef<'input'>, 'type' | 'autoComplete' | 'spellCheck'>) {
  return <input {...props} type="password" autoComplete="off" spellCheck={false} autoCorrect="off" autoCapitalize="off" data-secret="true" />;
}

export function CopyButton({ text, label = 'Copy' }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      aria-label={label}
      onClick={() => {
        void copyText(text).then((ok) => {
          if (!ok) return;
          setCopied(true);
          setTimeout(() => setCopied(false), 1500);
        });
      }}
    >
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}

// A failure in the section; long texts get a copy button.
export function SectionError({ message, copy }: { message: string; copy?: boolean }) {
  return (
    <div role="alert" className="zdb-error" data-testid="ai-error">
      <span className="zdb-pre-line">{message}</span>
      {copy ? <CopyButton text={message} label="Copy error" /> : null}
    </div>
  );
}

// "… Configured" / "Stored in keychain" with the box's actions.
export function StoredBox({ title, children, testId }: { title: string; children?: ReactNode; testId?: string }) {
  return (
    <div className="zdb-info zdb-stored" data-testid={testId}>
      <div>
        <strong>{title}</strong>
        <div className="zdb-muted">Stored in keychain</div>
      </div>
      <div className="zdb-actions zdb-actions-start">{children}</div>
    </div>
  );
}

// Stored cloud credentials: shown on request, or reset to type new ones.
export function StoredCredentials({ title, testId, disabled, onShow, onReset }: { title: string; testId: string; disabled: boolean; onShow(): void; onReset(): void }) {
  return (
    <StoredBox title={title} testId={testId}>
      <button type="button" disabled={disabled} onClick={onShow}>
        Show
      </button>
      <button type="button" disabled={disabled} onClick={onReset}>
        Reset
      </button>
    </StoredBox>
  );
}

export interface Tab<T extends string> {
  id: T;
  label: string;
}

// Left and Right move between the tabs, as a tab list does.
export function Tabs<T extends string>({ label, tabs, value, onChange, disabled }: { label: string; tabs: Tab<T>[]; value: T; onChange(v: T): void; disabled?: boolean }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const move = (e: KeyboardEvent, index: number) => {
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = (index + step + tabs.length) % tabs.length;
    onChange(tabs[next].id);
    refs.current[next]?.focus();
  };
  return (
    <div role="tablist" aria-label={label} className="zdb-ai-tabs">
      {tabs.map((t, i) => (
        <button
          key={t.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          aria-selected={t.id === value}
          tabIndex={t.id === value ? 0 : -1}
          disabled={disabled}
          onClick={() => onChange(t.id)}
          onKeyDown={(e) => move(e, i)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}
