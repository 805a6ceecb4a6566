// One table of the diagram: name, AI button, row estimate and its columns.
import { memo } from 'react';
import { Handle, Position, useViewportStore, type Node, type NodeProps, type ViewportStore } from '@xyflow/react';
import { useQueryContextStore } from '../ai/queryContext';
import { tableQuestion, type GraphNode } from './model';

export type TableNodeData = { table: GraphNode };
export type TableNode = Node<TableNodeData, 'table'>;

// A box is drawn whole only while it is in view: the canvas mounts every box
// once to measure it, and a thousand full boxes would hold up the first paint.
const inView = (x: number, y: number, width: number, height: number) => (s: ViewportStore) => {
  const [tx, ty, zoom] = s.transform;
  const left = -tx / zoom;
  const top = -ty / zoom;
  return x < left + s.width / zoom && x + width > left && y < top + s.height / zoom && y + height > top;
};

export const TableBox = memo(function TableBox({ data, positionAbsoluteX, positionAbsoluteY, width, height }: NodeProps<TableNode>) {
  const t = data.table;
  const shown = useViewportStore(inView(positionAbsoluteX, positionAbsoluteY, width ?? 0, height ?? 0));
  if (!shown) {
    return (
      <div className="zdb-graph-box" style={{ height }}>
        <Handle type="target" position={Position.Left} />
        <Handle type="source" position={Position.Right} />
      </div>
    );
  }
  return (
    <div className="zdb-graph-box" data-testid="graph-table" data-table={t.name}>
      <Handle type="target" position={Position.Left} />
      <header>
        <strong className="zdb-graph-name">{t.name}</strong>
        <button type="button" className="nodrag" title="Ask ZevrinAI about this table" onClick={() => useQueryContextStore.getState().requestAiHelp(tableQuestion(t))}>
          AI
        </button>
        {t.row_count !== null && t.row_count !== undefined ? <span className="zdb-graph-count">~{t.row_count}</span> : null}
      </header>
      {t.columns.map((c) => (
        <div className="zdb-graph-col" key={c.name}>
          {c.is_primary_key ? (
            <span className="zdb-graph-badge pk" title="Primary key">
              PK
            </span>
          ) : null}
          {c.is_foreign_key ? (
            <span className="zdb-graph-badge fk" title="Foreign key">
              FK
            </span>
          ) : null}
          <span className="zdb-graph-colname">{c.name}</span>
          <span className="zdb-graph-type">{c.data_type}</span>
        </div>
      ))}
      <Handle type="source" position={Position.Right} />
    </div>
  );
});
