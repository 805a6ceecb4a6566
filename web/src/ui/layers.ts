// Escape and focus layering shared by every modal dialog and pop-up list.
// One capturing key listener closes only the topmost layer (highest number,
// the later one on a tie).
export interface Layer {
  id: number;
  layer: number;
  onEscape(): void;
  element?: HTMLElement | null;
  modal: boolean;
}

const layers: Layer[] = [];
let nextId = 1;
let inertMarked: HTMLElement[] = [];

function topmost(filter: (l: Layer) => boolean = () => true): Layer | undefined {
  let best: Layer | undefined;
  for (const l of layers) {
    if (!filter(l)) continue;
    if (!best || l.layer > best.layer || (l.layer === best.layer && l.id > best.id)) best = l;
  }
  return best;
}

function onKeyDown(e: KeyboardEvent) {
  if (e.key === 'Escape') {
    const top = topmost();
    if (!top) return;
    e.stopPropagation();
    e.preventDefault();
    top.onEscape();
    return;
  }
  if (e.key === 'Tab') {
    const top = topmost((l) => l.modal);
    const root = top?.element;
    if (!root) return;
    const items = focusableWithin(root);
    if (items.length === 0) {
      e.preventDefault();
      root.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || !root.contains(active))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !root.contains(active))) {
      e.preventDefault();
      first.focus();
    }
  }
}

// Parts of the page below the topmost modal dialog become inert.
function refreshInert() {
  for (const el of inertMarked) el.inert = false;
  inertMarked = [];
  const top = topmost((l) => l.modal);
  if (!top?.element) return;
  const keep = new Set<Element>();
  for (const l of layers) {
    if (l.element && l.layer >= top.layer) {
      let node: Element | null = l.element;
      while (node && node.parentElement !== document.body) node = node.parentElement;
      if (node) keep.add(node);
    }
  }
  for (const child of Array.from(document.body.children)) {
    if (keep.has(child) || !(child instanceof HTMLElement) || child.inert) continue;
    child.inert = true;
    inertMarked.push(child);
  }
}

export function pushLayer(layer: Omit<Layer, 'id'>): { id: number; update(change: Partial<Layer>): void; remove(): void } {
  const entry: Layer = { ...layer, id: nextId++ };
  if (layers.length === 0) document.addEventListener('keydown', onKeyDown, true);
  layers.push(entry);
  refreshInert();
  return {
    id: entry.id,
    update: (change) => {
      Object.assign(entry, change);
      refreshInert();
    },
    remove: () => {
      const i = layers.indexOf(entry);
      if (i !== -1) layers.splice(i, 1);
      if (layers.length === 0) document.removeEventListener('keydown', onKeyDown, true);
      refreshInert();
    },
  };
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableWithin(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[inert]'));
}
