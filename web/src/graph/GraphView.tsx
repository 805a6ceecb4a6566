// The Graph tab: the current schema's tables and foreign keys, laid out
// automatically or where the user left them.
import { useRef, useState } from 'react';
import { ReactFlowProvider } from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { api } from '../api/operations';
import { errorMessage } from '../api/errors';
import { readStorage, writeStorage } from '../stores/storage';
import { useLoad } from '../ui/useLoad';
import { GraphDiagram, type Loaded } from './GraphDiagram';
import { useGraphStateStore } from './graphState';
import { emptyLayout, graphTableLimit, normaliseGraph, SNAP_KEY } from './model';
import './graph.css';

export { LAYOUT_DEBOUNCE_MS } from './useLayoutSave';

interface Props {
  schema: string;
  connectionId: string | null;
  dark: boolean;
}

export function GraphView(props: Props) {
  return (
    <ReactFlowProvider>
      <GraphCanvas {...props} />
    </ReactFlowProvider>
  );
}

function GraphCanvas({ schema, connectionId, dark }: Props) {
  const [snap, setSnap] = useState(() => readStorage('local', SNAP_KEY) === '1');
  const [query, setQuery] = useState('');
  const [resets, setResets] = useState(0);
  // After a reset the stored layout is the empty one just written.
  const skipStored = useRef(false);

  const {
    data: loaded,
    error,
    generation,
  } = useLoad(
    async (): Promise<Loaded> => {
      const layoutRead = skipStored.current ? Promise.resolve(null) : useGraphStateStore.getState().load(schema, connectionId);
      skipStored.current = false;
      const [layout, answer] = await Promise.all([layoutRead, api.getGraph(schema, graphTableLimit())]);
      return { graph: normaliseGraph(answer), layout: layout ?? emptyLayout() };
    },
    [schema, connectionId, resets],
    { reset: true },
  );

  const resetLayout = () => {
    useGraphStateStore.getState().save(schema, emptyLayout(), connectionId);
    skipStored.current = true;
    setResets((r) => r + 1);
  };

  const toggleSnap = () => {
    const next = !snap;
    setSnap(next);
    writeStorage('local', SNAP_KEY, next ? '1' : '0');
  };

  if (error !== undefined) {
    return (
      <div className="zdb-graph-message" role="alert">
        {errorMessage(error, 'The diagram could not be loaded.')}
      </div>
    );
  }
  if (!loaded) return <div className="zdb-graph-message">Loading ER diagram...</div>;
  if (loaded.graph.nodes.length === 0) return <div className="zdb-graph-message">No tables found</div>;

  // A fresh diagram for each answer: its boxes, fit and pending store start over.
  return (
    <GraphDiagram
      key={generation}
      loaded={loaded}
      schema={schema}
      connectionId={connectionId}
      dark={dark}
      query={query}
      setQuery={setQuery}
      snap={snap}
      onToggleSnap={toggleSnap}
      onResetLayout={resetLayout}
    />
  );
}
