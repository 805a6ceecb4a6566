// The diagram as drawn: the foreign keys as edges, and while a table is
// hovered, it and its neighbours at full strength and the rest faded.
import { useMemo } from 'react';
import { MarkerType, type Edge } from '@xyflow/react';
import { edgeLabel, type GraphData } from './model';
import type { TableNode } from './TableBox';

export function useHighlight(graph: GraphData | null, nodes: TableNode[], hovered: string | null) {
  const neighbours = useMemo(() => {
    if (!hovered || !graph) return null;
    const near = new Set([hovered]);
    for (const e of graph.edges) {
      if (e.source === hovered) near.add(e.target);
      if (e.target === hovered) near.add(e.source);
    }
    return near;
  }, [hovered, graph]);

  const shownNodes = useMemo(() => (neighbours ? nodes.map((n) => ({ ...n, style: { ...n.style, opacity: neighbours.has(n.id) ? 1 : 0.25 } })) : nodes), [nodes, neighbours]);

  const edges = useMemo<Edge[]>(() => {
    if (!graph) return [];
    const ids = new Set(graph.nodes.map((n) => n.id));
    return graph.edges
      .filter((e) => ids.has(e.source) && ids.has(e.target))
      .map((e) => ({
        id: e.id,
        source: e.source,
        target: e.target,
        type: e.source === e.target ? 'selfLoop' : 'smoothstep',
        label: edgeLabel(e),
        markerEnd: { type: MarkerType.ArrowClosed, width: 16, height: 12, color: 'var(--zdb-accent)' },
        labelStyle: { fontSize: 10, fill: 'var(--zdb-text)' },
        labelBgStyle: { fill: 'var(--zdb-surface)', fillOpacity: 0.95 },
        style: {
          stroke: 'var(--zdb-accent)',
          opacity: hovered ? (e.source === hovered || e.target === hovered ? 1 : 0.15) : 1,
        },
      }));
  }, [graph, hovered]);

  return { shownNodes, edges };
}
