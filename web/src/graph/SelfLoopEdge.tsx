// A foreign key from a table to itself: a loop out of the box's right side
// and back into it, instead of a step line that has no other box to reach.
import { BaseEdge, EdgeLabelRenderer, useInternalNode, type EdgeProps } from '@xyflow/react';

export const LOOP_REACH = 48;
export const LOOP_HALF_HEIGHT = 18;

export function selfLoopPath(x: number, y: number): string {
  const out = x + LOOP_REACH;
  return `M ${x} ${y - LOOP_HALF_HEIGHT} C ${out} ${y - LOOP_HALF_HEIGHT - 10}, ${out} ${y + LOOP_HALF_HEIGHT + 10}, ${x} ${y + LOOP_HALF_HEIGHT}`;
}

export function SelfLoopEdge({ id, source, sourceX: handleX, sourceY, markerEnd, style, label, labelStyle, labelBgStyle }: EdgeProps) {
  // On the box's border itself, not on the handle that stands out of it.
  const node = useInternalNode(source);
  const width = node?.measured.width ?? node?.width;
  const sourceX = node && width !== undefined ? node.internals.positionAbsolute.x + width : handleX;
  return (
    <>
      <BaseEdge id={id} path={selfLoopPath(sourceX, sourceY)} markerEnd={markerEnd} style={style} />
      {label ? (
        <EdgeLabelRenderer>
          <div
            className="zdb-graph-loop-label"
            style={{
              transform: `translate(0, -50%) translate(${sourceX + LOOP_REACH * 0.75 + 4}px, ${sourceY}px)`,
              fontSize: Number(labelStyle?.fontSize ?? 10),
              background: String(labelBgStyle?.fill ?? 'var(--zdb-surface)'),
              opacity: style?.opacity,
            }}
          >
            {label}
          </div>
        </EdgeLabelRenderer>
      ) : null}
    </>
  );
}
