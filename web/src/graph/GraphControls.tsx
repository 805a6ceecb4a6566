// The diagram's buttons beside zoom: reset the layout, snap to grid, export.
import { ControlButton, Controls } from '@xyflow/react';

export function GraphControls({ snap, onReset, onToggleSnap, onExport }: { snap: boolean; onReset(): void; onToggleSnap(): void; onExport(): void }) {
  return (
    <Controls showInteractive={false}>
      <ControlButton title="Reset layout" aria-label="Reset layout" onClick={onReset}>
        ↻
      </ControlButton>
      <ControlButton
        title={snap ? 'Snap to grid: ON' : 'Snap to grid: OFF'}
        aria-label="Snap to grid"
        aria-pressed={snap}
        className={snap ? 'zdb-graph-on' : undefined}
        onClick={onToggleSnap}
      >
        ⊞
      </ControlButton>
      <ControlButton title="Export as PNG" aria-label="Export as PNG" onClick={onExport}>
        ⇩
      </ControlButton>
    </Controls>
  );
}
