// "Filter Rows": WHERE/AND conditions over the table's columns.
import { useState } from 'react';
import { Dialog } from '../ui/Dialog';
import { appliedFilters, FILTER_OPERATORS, takesNoValue, type Filter, type FilterOperator } from './rules';

export function FilterDialog({ columns, applied, onApply, onClose }: { columns: string[]; applied: Filter[]; onApply(filters: Filter[]): void; onClose(): void }) {
  const first = columns[0] ?? '';
  const [conditions, setConditions] = useState<Filter[]>(() => (applied.length > 0 ? applied.map((f) => ({ ...f })) : [{ column: first, operator: '=', value: '' }]));
  const change = (i: number, patch: Partial<Filter>) => setConditions((list) => list.map((f, j) => (j === i ? { ...f, ...patch } : f)));
  const apply = () => onApply(appliedFilters(conditions));
  return (
    <Dialog title="Filter Rows" onClose={onClose} testId="filter-dialog">
      <div className="zdb-filter-list">
        {conditions.map((f, i) => (
          <div className="zdb-filter-line" key={i}>
            <span className="zdb-filter-word">{i === 0 ? 'WHERE' : 'AND'}</span>
            <select aria-label={`Column ${i + 1}`} value={f.column} onChange={(e) => change(i, { column: e.target.value })}>
              {columns.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
            <select aria-label={`Operator ${i + 1}`} value={f.operator} onChange={(e) => change(i, { operator: e.target.value as FilterOperator })}>
              {FILTER_OPERATORS.map((op) => (
                <option key={op} value={op}>
                  {op}
                </option>
              ))}
            </select>
            {takesNoValue(f.operator) ? (
              <span className="zdb-filter-value" />
            ) : (
              <input
                className="zdb-filter-value"
                placeholder="value"
                aria-label={`Value ${i + 1}`}
                value={f.value}
                onChange={(e) => change(i, { value: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    apply();
                  }
                }}
              />
            )}
            <button type="button" aria-label={`Remove filter ${i + 1}`} onClick={() => setConditions((list) => list.filter((_f, j) => j !== i))}>
              ×
            </button>
          </div>
        ))}
      </div>
      <button type="button" onClick={() => setConditions((list) => [...list, { column: first, operator: '=', value: '' }])}>
        + Add condition
      </button>
      <div className="zdb-actions">
        <button type="button" onClick={() => onApply([])}>
          Clear
        </button>
        <button type="button" className="zdb-primary" onClick={apply}>
          Apply
        </button>
      </div>
    </Dialog>
  );
}
