// The diagram's search: tables and columns matching the text, one click
// centring the diagram on the table. The text is the canvas's, so it outlives
// a reload of the diagram.
import { useMemo } from 'react';
import { searchGraph, type GraphData } from './model';

interface SearchProps {
  graph: GraphData;
  query: string;
  setQuery(query: string): void;
  onChoose(nodeId: string): void;
}

export function GraphSearch({ graph, query, setQuery, onChoose }: SearchProps) {
  const hits = useMemo(() => searchGraph(graph, query), [graph, query]);
  return (
    <div className="zdb-graph-search">
      <input
        type="search"
        placeholder="Search tables or columns…"
        aria-label="Search tables or columns"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') setQuery('');
        }}
      />
      {hits.length > 0 ? (
        <ul role="listbox" data-testid="graph-search-results">
          {hits.map((h, i) => (
            <li
              key={`${h.kind}-${h.text}-${i}`}
              role="option"
              aria-selected={false}
              onClick={() => {
                onChoose(h.nodeId);
                setQuery('');
              }}
            >
              <span className="zdb-graph-kind">{h.kind}</span> {h.text}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
