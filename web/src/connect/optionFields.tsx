// The small fields of the connection options: a check box, a secret typed in
// for this session, and a labelled field.
import type { ReactNode } from 'react';
import type { FormState } from './formState';

export type Update = (patch: Partial<FormState>) => void;

export const NOT_SAVED_NOTE = 'Not saved. You will need to re-enter this on reconnect.';

export function Check({ label, checked, onChange, title, disabled }: { label: string; checked: boolean; onChange(v: boolean): void; title?: string; disabled?: boolean }) {
  return (
    <label className="zdb-check" title={title}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

// A secret typed in for this session only: never offered to the browser's password store.
export function SecretInput({ placeholder, value, onChange }: { placeholder: string; value: string; onChange(value: string): void }) {
  return <input type="password" autoComplete="off" placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />;
}

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="zdb-field">
      <span>{label}</span>
      {children}
    </label>
  );
}
