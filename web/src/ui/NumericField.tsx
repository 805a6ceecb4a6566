import { createContext, useContext, useRef, useState, type MutableRefObject } from 'react';

// Set while the surrounding page closes: a blur then drops invalid text
// instead of committing the minimum.
export const DismissContext = createContext<MutableRefObject<boolean> | null>(null);

export function commitValue(text: string, min: number, max: number, dismissing: boolean): number | null {
  const trimmed = text.trim();
  const parsed = trimmed === '' ? NaN : Number(trimmed);
  if (!Number.isFinite(parsed)) return dismissing ? null : min;
  return Math.min(max, Math.max(min, Math.round(parsed)));
}

export interface NumericFieldProps {
  label: string;
  value: number;
  min: number;
  max: number;
  onCommit(value: number): void;
  hint?: string;
  disabled?: boolean;
}

export function NumericField({ label, value, min, max, onCommit, hint, disabled }: NumericFieldProps) {
  const dismissing = useContext(DismissContext);
  const [text, setText] = useState<string | null>(null);
  const composing = useRef(false);

  const commit = () => {
    if (text === null) return;
    const next = commitValue(text, min, max, dismissing?.current ?? false);
    setText(null);
    if (next !== null && next !== value) onCommit(next);
  };

  return (
    <label className="zdb-field">
      <span>{label}</span>
      <input
        type="text"
        inputMode="decimal"
        disabled={disabled}
        value={text ?? String(value)}
        onFocus={() => setText(String(value))}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => (composing.current = false)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !composing.current && !e.nativeEvent.isComposing) {
            e.preventDefault();
            commit();
          }
        }}
      />
      {hint ? <small className="zdb-muted">{hint}</small> : null}
    </label>
  );
}
