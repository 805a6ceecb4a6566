// A layered left-to-right layout on flat arrays: ranks by longest path,
// dummy nodes on long edges, barycentre sweeps against crossings, and
// in-rank positions by isotonic regression towards the neighbours, so that
// a schema of a thousand tables lays out in milliseconds.

export interface LayeredInput {
  // Box size of each node; the rank axis runs along the width.
  sizes: Array<{ width: number; height: number }>;
  // Edges as [source, target] indexes; the target is placed right of the source.
  edges: Array<[number, number]>;
  nodesep: number;
  ranksep: number;
  edgesep?: number;
}

const ORDER_SWEEPS = 8;
const PLACE_SWEEPS = 6;

// Centres of the nodes, the leftmost and topmost box edges at 0.
export function layeredLayout({ sizes, edges, nodesep, ranksep, edgesep = 20 }: LayeredInput): Array<{ x: number; y: number }> {
  const n = sizes.length;
  if (n === 0) return [];

  // Distinct edges without self loops; reversed ones break cycles.
  const seen = new Set<number>();
  const out: number[][] = Array.from({ length: n }, () => []);
  for (const [s, t] of edges) {
    if (s === t || s < 0 || t < 0 || s >= n || t >= n) continue;
    const key = s * n + t;
    if (seen.has(key)) continue;
    seen.add(key);
    out[s].push(t);
  }
  const dag = acyclic(out);

  const rank = assignRanks(dag);

  // Real nodes first, then dummies along edges that span several ranks.
  const layerOf: number[] = rank.slice();
  const height: number[] = sizes.map((s) => s.height);
  const width: number[] = sizes.map((s) => s.width);
  const down: number[][] = Array.from({ length: n }, () => []);
  const up: number[][] = Array.from({ length: n }, () => []);
  for (let s = 0; s < n; s++) {
    for (const t of dag[s]) {
      let prev = s;
      for (let r = rank[s] + 1; r < rank[t]; r++) {
        const d = layerOf.length;
        layerOf.push(r);
        height.push(0);
        width.push(0);
        down.push([]);
        up.push([]);
        down[prev].push(d);
        up[d].push(prev);
        prev = d;
      }
      down[prev].push(t);
      up[t].push(prev);
    }
  }
  const total = layerOf.length;
  let maxRank = 0;
  for (let v = 0; v < n; v++) maxRank = Math.max(maxRank, rank[v]);
  const layers: number[][] = Array.from({ length: maxRank + 1 }, () => []);
  for (let v = 0; v < total; v++) layers[layerOf[v]].push(v);

  const pos = new Float64Array(total);
  order(layers, up, down, pos);

  const sep = (a: number, b: number) => (height[a] + height[b]) / 2 + ((a < n ? nodesep : edgesep) + (b < n ? nodesep : edgesep)) / 2;
  const y = place(layers, up, down, sep);

  const result: Array<{ x: number; y: number }> = new Array(n);
  let left = 0;
  const centre: number[] = [];
  for (const layer of layers) {
    let wide = 0;
    for (const v of layer) wide = Math.max(wide, width[v]);
    centre.push(left + wide / 2);
    left += wide + ranksep;
  }
  let top = Infinity;
  for (let v = 0; v < n; v++) top = Math.min(top, y[v] - height[v] / 2);
  for (let v = 0; v < n; v++) result[v] = { x: centre[rank[v]], y: y[v] - top };
  return result;
}

// Reverses the edges that close a cycle (found by depth-first search).
function acyclic(out: number[][]): number[][] {
  const n = out.length;
  const dag: number[][] = Array.from({ length: n }, () => []);
  const state = new Uint8Array(n); // 0 new, 1 on the stack, 2 done
  const stack: number[] = [];
  const next: number[] = new Array(n).fill(0);
  for (let root = 0; root < n; root++) {
    if (state[root]) continue;
    stack.push(root);
    state[root] = 1;
    while (stack.length) {
      const v = stack[stack.length - 1];
      if (next[v] < out[v].length) {
        const w = out[v][next[v]++];
        if (state[w] === 1) dag[w].push(v);
        else {
          dag[v].push(w);
          if (state[w] === 0) {
            state[w] = 1;
            stack.push(w);
          }
        }
      } else {
        state[v] = 2;
        stack.pop();
      }
    }
  }
  // A reversed edge may repeat an existing one.
  return dag.map((ws) => [...new Set(ws)]);
}

// Each node one rank left of its nearest target, sinks at the right; then
// sinks move next to their sources so that edges stay short.
function assignRanks(dag: number[][]): number[] {
  const n = dag.length;
  const indeg = new Int32Array(n);
  for (const ws of dag) for (const w of ws) indeg[w]++;
  const topo: number[] = [];
  for (let v = 0; v < n; v++) if (indeg[v] === 0) topo.push(v);
  for (let i = 0; i < topo.length; i++) for (const w of dag[topo[i]]) if (--indeg[w] === 0) topo.push(w);

  const rank = new Array<number>(n).fill(0);
  for (let i = n - 1; i >= 0; i--) {
    const v = topo[i];
    if (dag[v].length === 0) continue;
    let r = Infinity;
    for (const w of dag[v]) r = Math.min(r, rank[w] - 1);
    rank[v] = r;
  }
  const preds: number[][] = Array.from({ length: n }, () => []);
  for (let v = 0; v < n; v++) for (const w of dag[v]) preds[w].push(v);
  for (const v of topo) {
    if (dag[v].length === 0 && preds[v].length > 0) {
      let r = -Infinity;
      for (const u of preds[v]) r = Math.max(r, rank[u] + 1);
      rank[v] = r;
    }
  }
  let min = 0;
  for (const r of rank) min = Math.min(min, r);
  return rank.map((r) => r - min);
}

// Orders every layer by the barycentres of its neighbours, sweeping both
// ways and keeping the order with the fewest crossings.
function order(layers: number[][], up: number[][], down: number[][], pos: Float64Array) {
  // Initial order: input order in each layer, then one sweep from the left.
  for (const layer of layers) layer.forEach((v, i) => (pos[v] = i));
  for (let r = 1; r < layers.length; r++) sortLayer(layers[r], up, pos);

  let best = layers.map((l) => l.slice());
  let bestCrossings = crossings(layers, down, pos);
  for (let sweep = 0; sweep < ORDER_SWEEPS && bestCrossings > 0; sweep++) {
    if (sweep % 2 === 0) for (let r = 1; r < layers.length; r++) sortLayer(layers[r], up, pos);
    else for (let r = layers.length - 2; r >= 0; r--) sortLayer(layers[r], down, pos);
    const c = crossings(layers, down, pos);
    if (c < bestCrossings) {
      bestCrossings = c;
      best = layers.map((l) => l.slice());
    }
  }
  best.forEach((layer, r) => {
    layers[r] = layer;
    layer.forEach((v, i) => (pos[v] = i));
  });
}

function sortLayer(layer: number[], near: number[][], pos: Float64Array) {
  const key = new Map<number, number>();
  for (const v of layer) {
    const ns = near[v];
    if (ns.length === 0) key.set(v, pos[v]);
    else {
      let sum = 0;
      for (const w of ns) sum += pos[w];
      key.set(v, sum / ns.length);
    }
  }
  // Ties keep the current order, so sweeps settle.
  layer.sort((a, b) => key.get(a)! - key.get(b)! || pos[a] - pos[b]);
  layer.forEach((v, i) => (pos[v] = i));
}

// Crossings between each pair of adjacent layers, counted with a Fenwick tree.
function crossings(layers: number[][], down: number[][], pos: Float64Array): number {
  let total = 0;
  for (let r = 0; r + 1 < layers.length; r++) {
    const size = layers[r + 1].length;
    const tree = new Int32Array(size + 1);
    let count = 0;
    for (const v of layers[r]) {
      const targets = down[v].map((w) => pos[w]).sort((a, b) => a - b);
      for (const t of targets) {
        // Edges seen so far that end below this one cross it.
        let above = 0;
        for (let i = t + 1; i > 0; i -= i & -i) above += tree[i];
        total += count - above;
      }
      for (const t of targets) {
        for (let i = t + 1; i <= size; i += i & -i) tree[i]++;
        count++;
      }
    }
  }
  return total;
}

// In-rank coordinates: each layer in order with its minimum separations,
// pulled towards the mean of its neighbours by isotonic regression (pool
// adjacent violators), alternating the side it listens to.
function place(layers: number[][], up: number[][], down: number[][], sep: (a: number, b: number) => number): Float64Array {
  const total = up.length;
  const y = new Float64Array(total);
  for (const layer of layers) {
    let at = 0;
    layer.forEach((v, i) => {
      if (i > 0) at += sep(layer[i - 1], v);
      y[v] = at;
    });
  }
  // Centre the packed layers on one another before pulling.
  for (const layer of layers) {
    if (layer.length === 0) continue;
    const mid = (y[layer[0]] + y[layer[layer.length - 1]]) / 2;
    for (const v of layer) y[v] -= mid;
  }
  for (let sweep = 0; sweep < PLACE_SWEEPS; sweep++) {
    const fromLeft = sweep % 2 === 0;
    const range = layers.map((_, i) => i);
    if (!fromLeft) range.reverse();
    for (const r of range) {
      const layer = layers[r];
      const wanted = layer.map((v) => {
        const ns = sweep >= PLACE_SWEEPS - 2 ? [...up[v], ...down[v]] : fromLeft ? up[v] : down[v];
        if (ns.length === 0) return y[v];
        let sum = 0;
        for (const w of ns) sum += y[w];
        return sum / ns.length;
      });
      isotonic(layer, wanted, sep, y);
    }
  }
  return y;
}

// Positions closest (least squares) to `wanted` that keep each node at
// least its separation below the previous one.
function isotonic(layer: number[], wanted: number[], sep: (a: number, b: number) => number, y: Float64Array) {
  const m = layer.length;
  if (m === 0) return;
  const offset = new Float64Array(m);
  for (let i = 1; i < m; i++) offset[i] = offset[i - 1] + sep(layer[i - 1], layer[i]);
  // Blocks of pooled values: mean, weight, first index.
  const mean: number[] = [];
  const weight: number[] = [];
  const start: number[] = [];
  for (let i = 0; i < m; i++) {
    let v = wanted[i] - offset[i];
    let w = 1;
    let s = i;
    while (mean.length && mean[mean.length - 1] > v) {
      const pm = mean.pop()!;
      const pw = weight.pop()!;
      s = start.pop()!;
      v = (pm * pw + v * w) / (pw + w);
      w += pw;
    }
    mean.push(v);
    weight.push(w);
    start.push(s);
  }
  for (let b = 0; b < mean.length; b++) {
    const end = b + 1 < mean.length ? start[b + 1] : m;
    for (let i = start[b]; i < end; i++) y[layer[i]] = mean[b] + offset[i];
  }
}
