// The Graph tab: the current schema's tables and foreign keys, laid out
// automatically or where the user left them.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  Background,
  BackgroundVariant,
  ControlButton,
  Controls,
  MiniMap,
  ReactFlow,
  ReactFlowProvider,
  useNodesInitialized,
  useNodesState,
  useReactFlow,
  type OnNodesChange,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { api } from '../api/operations';
import { errorMessage } from '../api/errors';
import { readStorage, writeStorage } from '../stores/storage';
import { useGraphStateStore } from './graphState';
import { anyNodeVisible, boxSize, emptyLayout, graphTableLimit, GRID, normaliseGraph, placeNodes, SNAP_KEY, type GraphData, type GraphLayoutState, type Point } from './model';
import { exportDiagramPng } from './exportPng';
import { GraphSearch } from './GraphSearch';
import { TableBox, type TableNode } from './TableBox';
import { useHighlight } from './useHighlight';
import './graph.css';

export const LAYOUT_DEBOUNCE_MS = 2000;
const nodeTypes = { table: TableBox };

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

type Loaded = { graph: GraphData; layout: GraphLayoutState };

function GraphCanvas({ schema, connectionId, dark }: Props) {
  const flow = useReactFlow();
  const wrap = useRef<HTMLDivElement>(null);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [nodes, setNodes, onNodesChange] = useNodesState<TableNode>([]);
  const [hovered, setHovered] = useState<string | null>(null);
  const [snap, setSnap] = useState(() => readStorage('local', SNAP_KEY) === '1');
  const [query, setQuery] = useState('');
  const [generation, setGeneration] = useState(0);
  const skipStored = useRef(false);
  const fitted = useRef(false);
  const debounce = useRef<ReturnType<typeof setTimeout> | null>(null);
  const measured = useNodesInitialized();

  useEffect(() => {
    let live = true;
    setLoaded(null);
    setError(null);
    fitted.current = false;
    const store = useGraphStateStore.getState();
    const layoutRead = skipStored.current ? Promise.resolve(null) : store.load(schema, connectionId);
    skipStored.current = false;
    (async () => {
      try {
        const [layout, answer] = await Promise.all([layoutRead, api.getGraph(schema, graphTableLimit())]);
        if (!live) return;
        const graph = normaliseGraph(answer);
        const state = layout ?? emptyLayout();
        const at = placeNodes(graph, state);
        setNodes(graph.nodes.map((n) => ({ id: n.id, type: 'table', position: at[n.id], data: { table: n }, ...boxSize(n.columns.length) })));
        setLoaded({ graph, layout: state });
      } catch (err) {
        if (live) setError(errorMessage(err, 'The diagram could not be loaded.'));
      }
    })();
    return () => {
      live = false;
    };
  }, [schema, connectionId, generation, setNodes]);

  useEffect(
    () => () => {
      if (debounce.current) clearTimeout(debounce.current);
    },
    [],
  );

  // Once per load: the saved viewport if it shows a table, else fit everything.
  useEffect(() => {
    if (!loaded || fitted.current || nodes.length === 0 || !measured) return;
    fitted.current = true;
    const timer = setTimeout(() => {
      const saved = loaded.layout.viewport;
      const area = wrap.current?.getBoundingClientRect();
      const boxes = flow.getNodes().map((n) => ({ ...n.position, ...boxSize((n.data as TableNode['data']).table.columns.length) }));
      if (saved && area && anyNodeVisible(boxes, saved, area)) void flow.setViewport(saved);
      else void flow.fitView({ padding: '10%' });
    }, 50);
    return () => clearTimeout(timer);
  }, [loaded, nodes.length, measured, flow]);

  const scheduleSave = useCallback(() => {
    if (debounce.current) clearTimeout(debounce.current);
    debounce.current = setTimeout(() => {
      debounce.current = null;
      const nodePositions: Record<string, Point> = {};
      for (const n of flow.getNodes()) nodePositions[n.id] = { x: n.position.x, y: n.position.y };
      useGraphStateStore.getState().save(schema, { nodePositions, viewport: flow.getViewport() }, connectionId);
    }, LAYOUT_DEBOUNCE_MS);
  }, [flow, schema, connectionId]);

  const onChange = useCallback(
    (changes: Parameters<OnNodesChange<TableNode>>[0]) => {
      onNodesChange(changes);
      if (changes.getByType('position').some((c) => c.position)) scheduleSave();
    },
    [onNodesChange, scheduleSave],
  );

  const { shownNodes, edges } = useHighlight(loaded?.graph ?? null, nodes, hovered);

  const choose = (nodeId: string) => {
    const n = flow.getNode(nodeId);
    if (n) void flow.setCenter(n.position.x + (n.width ?? 240) / 2, n.position.y + 50, { zoom: 1.2, duration: 400 });
  };

  const resetLayout = () => {
    if (debounce.current) clearTimeout(debounce.current);
    debounce.current = null;
    useGraphStateStore.getState().save(schema, emptyLayout(), connectionId);
    skipStored.current = true;
    setGeneration((g) => g + 1);
  };

  const toggleSnap = () => {
    const next = !snap;
    setSnap(next);
    writeStorage('local', SNAP_KEY, next ? '1' : '0');
  };

  if (error) {
    return (
      <div className="zdb-graph-message" role="alert">
        {error}
      </div>
    );
  }
  if (!loaded) return <div className="zdb-graph-message">Loading ER diagram...</div>;
  if (loaded.graph.nodes.length === 0) return <div className="zdb-graph-message">No tables found</div>;

  return (
    <div className="zdb-graph" ref={wrap} data-testid="graph-canvas">
      <GraphSearch graph={loaded.graph} query={query} setQuery={setQuery} onChoose={choose} />
      <ReactFlow
        nodes={shownNodes}
        edges={edges}
        nodeTypes={nodeTypes}
        onNodesChange={onChange}
        // Only the user's pans and zooms: a fit must not store a layout read that failed.
        onMoveEnd={(event) => {
          if (event) scheduleSave();
        }}
        onNodeMouseEnter={(_, n) => setHovered(n.id)}
        onNodeMouseLeave={() => setHovered(null)}
        onlyRenderVisibleElements
        snapToGrid={snap}
        snapGrid={[GRID, GRID]}
        minZoom={0.1}
        maxZoom={2}
        className={dark ? 'dark' : undefined}
        proOptions={{ hideAttribution: true }}
      >
        <Background variant={BackgroundVariant.Dots} gap={GRID} />
        <MiniMap nodeColor="var(--zdb-border-strong)" maskColor={dark ? 'rgba(0, 0, 0, 0.6)' : 'rgba(255, 255, 255, 0.6)'} pannable zoomable />
        <Controls showInteractive={false}>
          <ControlButton title="Reset layout" aria-label="Reset layout" onClick={resetLayout}>
            ↻
          </ControlButton>
          <ControlButton
            title={snap ? 'Snap to grid: ON' : 'Snap to grid: OFF'}
            aria-label="Snap to grid"
            aria-pressed={snap}
            className={snap ? 'zdb-graph-on' : undefined}
            onClick={toggleSnap}
          >
            ⊞
          </ControlButton>
          <ControlButton title="Export as PNG" aria-label="Export as PNG" onClick={() => void exportDiagramPng(wrap.current, schema)}>
            ⇩
          </ControlButton>
        </Controls>
      </ReactFlow>
    </div>
  );
}
