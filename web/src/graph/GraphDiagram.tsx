// One loaded diagram: the boxes where they were left (or laid out), the saved
// view or a fit, hover highlighting, search, and the layout stored as it moves.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Background, BackgroundVariant, MiniMap, ReactFlow, useNodesInitialized, useNodesState, useReactFlow, type OnNodesChange } from '@xyflow/react';
import { anyNodeVisible, boxSize, GRID, placeNodes, type GraphData, type GraphLayoutState } from './model';
import { exportDiagramPng } from './exportPng';
import { GraphControls } from './GraphControls';
import { GraphSearch } from './GraphSearch';
import { SelfLoopEdge } from './SelfLoopEdge';
import { TableBox, type TableNode } from './TableBox';
import { useHighlight } from './useHighlight';
import { useLayoutSave } from './useLayoutSave';

const nodeTypes = { table: TableBox };
const edgeTypes = { selfLoop: SelfLoopEdge };

export type Loaded = { graph: GraphData; layout: GraphLayoutState };

function nodesOf({ graph, layout }: Loaded): TableNode[] {
  const at = placeNodes(graph, layout);
  return graph.nodes.map((n) => ({ id: n.id, type: 'table', position: at[n.id], data: { table: n }, ...boxSize(n.columns.length) }));
}

interface DiagramProps {
  loaded: Loaded;
  schema: string;
  connectionId: string | null;
  dark: boolean;
  query: string;
  setQuery(query: string): void;
  snap: boolean;
  onToggleSnap(): void;
  onResetLayout(): void;
}

export function GraphDiagram({ loaded, schema, connectionId, dark, query, setQuery, snap, onToggleSnap, onResetLayout }: DiagramProps) {
  const flow = useReactFlow();
  const wrap = useRef<HTMLDivElement>(null);
  const [initial] = useState(() => nodesOf(loaded));
  const [nodes, , onNodesChange] = useNodesState<TableNode>(initial);
  const [hovered, setHovered] = useState<string | null>(null);
  const fitted = useRef(false);
  const measured = useNodesInitialized();
  const layoutSave = useLayoutSave(schema, connectionId);
  const scheduleSave = layoutSave.schedule;

  // Once: the saved viewport if it shows a table, else fit everything.
  useEffect(() => {
    if (fitted.current || nodes.length === 0 || !measured) return;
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

  const onChange = useCallback(
    (changes: Parameters<OnNodesChange<TableNode>>[0]) => {
      onNodesChange(changes);
      if (changes.getByType('position').some((c) => c.position)) scheduleSave();
    },
    [onNodesChange, scheduleSave],
  );

  const { shownNodes, edges } = useHighlight(loaded.graph, nodes, hovered);

  const choose = (nodeId: string) => {
    const n = flow.getNode(nodeId);
    if (n) void flow.setCenter(n.position.x + (n.width ?? 240) / 2, n.position.y + 50, { zoom: 1.2, duration: 400 });
  };

  return (
    <div className="zdb-graph" ref={wrap} data-testid="graph-canvas">
      <GraphSearch graph={loaded.graph} query={query} setQuery={setQuery} onChoose={choose} />
      <ReactFlow
        nodes={shownNodes}
        edges={edges}
        nodeTypes={nodeTypes}
        edgeTypes={edgeTypes}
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
        <GraphControls
          snap={snap}
          onReset={() => {
            layoutSave.cancel();
            onResetLayout();
          }}
          onToggleSnap={onToggleSnap}
          onExport={() => void exportDiagramPng(wrap.current, schema)}
        />
      </ReactFlow>
    </div>
  );
}
