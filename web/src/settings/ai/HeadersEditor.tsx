import { useEffect, useRef } from 'react';
import { SecretInput, StoredBox } from './fields';
import { headerEnter, type HeaderRow, type ProviderForm } from './rules';

interface Props {
  form: ProviderForm;
  revealed: HeaderRow[] | null;
  disabled: boolean;
  onChange(patch: Partial<ProviderForm>): void;
  onShow(): void;
  onHide(): void;
}

const EMPTY_ROW: HeaderRow = { key: '', value: '' };

export function HeadersEditor({ form, revealed, disabled, onChange, onShow, onHide }: Props) {
  const values = useRef<(HTMLInputElement | null)[]>([]);
  const focusRow = useRef<number | null>(null);

  useEffect(() => {
    if (focusRow.current === null) return;
    values.current[focusRow.current]?.focus();
    focusRow.current = null;
  });

  const stored = form.hasCustomHeaders && !form.headersOpen && !form.headersReset;
  if (stored) {
    if (revealed) {
      return (
        <div className="zdb-field" data-testid="headers-revealed">
          <span>Custom Headers</span>
          <ul className="zdb-plain-list">
            {revealed.map((h, i) => (
              <li key={i}>
                <code>{h.key}</code>: <code>{h.value}</code>
              </li>
            ))}
          </ul>
          <small className="zdb-muted">Read-only. To change this, press Reset and enter a new value.</small>
          <div className="zdb-actions zdb-actions-start">
            <button type="button" onClick={onHide}>
              Hide
            </button>
          </div>
        </div>
      );
    }
    return (
      <StoredBox title="Custom Headers Configured" testId="headers-stored">
        <button type="button" disabled={disabled} onClick={onShow}>
          Show
        </button>
        <button type="button" disabled={disabled} onClick={() => onChange({ headersOpen: true, headersReset: true, headers: [{ ...EMPTY_ROW }] })}>
          Reset
        </button>
      </StoredBox>
    );
  }

  if (!form.headersOpen) {
    return (
      <div className="zdb-field">
        <div>
          <button type="button" disabled={disabled} onClick={() => onChange({ headersOpen: true, headers: [{ ...EMPTY_ROW }] })}>
            + Add Custom Headers
          </button>
        </div>
        <small className="zdb-muted">Forward extra HTTP headers with every AI request - useful for routing proxies, org IDs, or audit trails.</small>
      </div>
    );
  }

  const rows = form.headers;
  const setRows = (next: HeaderRow[]) => onChange({ headers: next, headersEdited: true });
  const setCell = (i: number, patch: Partial<HeaderRow>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const remove = (i: number) => setRows(rows.length === 1 ? [{ ...EMPTY_ROW }] : rows.filter((_, j) => j !== i));
  const enter = (i: number) => {
    const action = headerEnter(rows, i);
    if (!action) return;
    if ('focus' in action) {
      values.current[action.focus]?.focus();
      return;
    }
    focusRow.current = action.insertAfter + 1;
    setRows([...rows.slice(0, action.insertAfter + 1), { ...EMPTY_ROW }, ...rows.slice(action.insertAfter + 1)]);
  };

  return (
    <fieldset className="zdb-fieldset-plain" data-testid="headers-editor">
      <legend>
        Custom Headers <span className="zdb-muted">(optional)</span>
      </legend>
      {rows.map((row, i) => (
        <div className="zdb-row" key={i}>
          <input
            aria-label={`Header name ${i + 1}`}
            placeholder="X-Org-Id"
            autoComplete="off"
            spellCheck={false}
            disabled={disabled}
            value={row.key}
            onChange={(e) => setCell(i, { key: e.target.value })}
          />
          <SecretInput
            aria-label={`Header value ${i + 1}`}
            placeholder="value"
            disabled={disabled}
            ref={(el) => {
              values.current[i] = el;
            }}
            value={row.value}
            onChange={(e) => setCell(i, { value: e.target.value })}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
              e.preventDefault();
              enter(i);
            }}
          />
          <button type="button" aria-label={rows.length === 1 ? 'Clear header' : `Remove header ${i + 1}`} disabled={disabled} onClick={() => remove(i)}>
            ✕
          </button>
        </div>
      ))}
      <small className="zdb-muted">Authorization cannot be set as a custom header - use the API Key field. Press Enter in the value field to add another row.</small>
      <div className="zdb-actions zdb-actions-start">
        <button type="button" onClick={() => onChange({ headersOpen: false, headersReset: false, headersEdited: false, headers: [{ ...EMPTY_ROW }] })}>
          Cancel
        </button>
      </div>
    </fieldset>
  );
}
