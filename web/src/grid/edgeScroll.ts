// Scrolling a container while something is dragged near its edge: the
// deeper the pointer is in the edge zone, the larger the step.
export const SELECTION_EDGE_ZONE = 36;
export const SELECTION_EDGE_STEP = 18;
export const HEADER_EDGE_ZONE = 60;
export const HEADER_EDGE_STEP = 22;
// Pointer travel before a selection drag starts scrolling.
export const DRAG_THRESHOLD = 6;

// Signed pixels to scroll along one axis: negative toward `lo`, positive toward `hi`, 0 outside both zones.
export function edgeStep(pointer: number, lo: number, hi: number, zone: number, maxStep: number): number {
  const fromLo = pointer - lo;
  const fromHi = hi - pointer;
  if (fromLo < zone && fromLo <= fromHi) return -Math.ceil((Math.min(zone, zone - fromLo) / zone) * maxStep);
  if (fromHi < zone) return Math.ceil((Math.min(zone, zone - fromHi) / zone) * maxStep);
  return 0;
}

// New position of the moved column in the shown order.
export function moveColumn(order: number[], from: number, to: number): number[] {
  if (from === to || from < 0 || to < 0 || from >= order.length || to >= order.length) return order;
  const next = [...order];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}
