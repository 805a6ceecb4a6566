// The schema tree's filter: Escape clears it, or leaves the field once empty.
import { useRef } from 'react';
import { X } from 'lucide-react';
import { Glyph } from '../ui/icons';

export function TreeFilter({ value, onChange }: { value: string; onChange(value: string): void }) {
  const field = useRef<HTMLInputElement>(null);
  return (
    <div className="zdb-row">
      <input
        ref={field}
        placeholder="Filter…"
        aria-label="Filter"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          if (value) onChange('');
          else field.current?.blur();
        }}
      />
      {value ? (
        <button
          type="button"
          aria-label="Clear filter"
          onClick={() => {
            onChange('');
            field.current?.focus();
          }}
        >
          <Glyph icon={X} text="✕" />
        </button>
      ) : null}
    </div>
  );
}
