// Pure parts of the schema diagram: box geometry, the automatic layout, the
// stored layout's wire form, search and the AI question about a table.
import { readStorage } from '../stores/storage';
import { GRAPH_LIMIT_KEY } from '../settings/EditorSection';
import { layeredLayout } from './layered';

export interface GraphColumn {
  name: string;
  data_type: string;
  is_primary_key: boolean;
  is_foreign_key: boolean;
}

export interface GraphNode {
  id: string;
  name: string;
  columns: GraphColumn[];
  row_count?: number | null;
}

export interface GraphEdge {
  id: string;
  source: string;
  target: string;
  source_column: string;
  target_column: string;
  label?: string;
}

export interface GraphData {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

export interface Point {
  x: number;
  y: number;
}

export interface Viewport extends Point {
  zoom: number;
}

export interface GraphLayoutState {
  nodePositions: Record<string, Point>;
  viewport: Viewport | null;
}

export const BOX_WIDTH = 240;
export const BOX_HEADER = 44;
export const BOX_ROW = 24;
export const GRID = 20;
export const SNAP_KEY = 'zevrindb_graph_snap_to_grid';

export function boxSize(columnCount: number): { width: number; height: number } {
  return { width: BOX_WIDTH, height: BOX_HEADER + BOX_ROW * Math.max(0, columnCount) };
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export const emptyLayout = (): GraphLayoutState => ({ nodePositions: {}, viewport: null });

// Reads either spelling of the positions; anything malformed reads as empty.
export function normaliseLayout(answer: unknown): GraphLayoutState {
  const out = emptyLayout();
  if (!isObject(answer)) return out;
  const positions = isObject(answer.node_positions) ? answer.node_positions : isObject(answer.nodePositions) ? answer.nodePositions : {};
  for (const [id, p] of Object.entries(positions)) {
    if (isObject(p) && finite(p.x) && finite(p.y)) out.nodePositions[id] = { x: p.x, y: p.y };
  }
  const v = answer.viewport;
  if (isObject(v) && finite(v.x) && finite(v.y) && finite(v.zoom)) out.viewport = { x: v.x, y: v.y, zoom: v.zoom };
  return out;
}

export const layoutWire = (s: GraphLayoutState) => ({ node_positions: s.nodePositions, viewport: s.viewport });

// The graph answer as sent by the server; rows that are not objects are dropped.
export function normaliseGraph(answer: unknown): GraphData {
  const a = isObject(answer) ? answer : {};
  const text = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
  const nodes = (Array.isArray(a.nodes) ? a.nodes : []).filter(isObject).map((n) => ({
    id: text(n.id),
    name: text(n.name),
    row_count: finite(n.row_count) ? n.row_count : null,
    columns: (Array.isArray(n.columns) ? n.columns : []).filter(isObject).map((c) => ({
      name: text(c.name),
      data_type: text(c.data_type),
      is_primary_key: c.is_primary_key === true,
      is_foreign_key: c.is_foreign_key === true,
    })),
  }));
  const edges = (Array.isArray(a.edges) ? a.edges : []).filter(isObject).map((e) => ({
    id: text(e.id),
    source: text(e.source),
    target: text(e.target),
    source_column: text(e.source_column),
    target_column: text(e.target_column),
    label: text(e.label),
  }));
  return { nodes, edges };
}

// Left-to-right layered layout; returns each box's top-left corner.
export function autoLayout(graph: GraphData): Record<string, Point> {
  const index = new Map<string, number>();
  graph.nodes.forEach((n, i) => index.set(n.id, i));
  const sizes = graph.nodes.map((n) => boxSize(n.columns.length));
  const edges: Array<[number, number]> = [];
  for (const e of graph.edges) {
    const s = index.get(e.source);
    const t = index.get(e.target);
    if (s !== undefined && t !== undefined) edges.push([s, t]);
  }
  const centres = layeredLayout({ sizes, edges, nodesep: 80, ranksep: 150 });
  const out: Record<string, Point> = {};
  graph.nodes.forEach((n, i) => {
    out[n.id] = { x: centres[i].x - sizes[i].width / 2, y: centres[i].y - sizes[i].height / 2 };
  });
  return out;
}

// Saved positions win over the automatic layout.
export function placeNodes(graph: GraphData, saved: GraphLayoutState): Record<string, Point> {
  const auto = autoLayout(graph);
  const out: Record<string, Point> = {};
  for (const n of graph.nodes) out[n.id] = saved.nodePositions[n.id] ?? auto[n.id];
  return out;
}

export const edgeLabel = (e: GraphEdge) => `${e.source_column} → ${e.target_column}`;

export interface SearchHit {
  kind: 'TABLE' | 'COL';
  nodeId: string;
  text: string;
}

export const SEARCH_LIMIT = 20;

export function searchGraph(graph: GraphData, query: string): SearchHit[] {
  const q = query.trim().toLowerCase();
  if (q.length < 2) return [];
  const hits: SearchHit[] = [];
  for (const n of graph.nodes) {
    if (n.name.toLowerCase().includes(q)) hits.push({ kind: 'TABLE', nodeId: n.id, text: n.name });
    for (const c of n.columns) if (c.name.toLowerCase().includes(q)) hits.push({ kind: 'COL', nodeId: n.id, text: `${n.name}.${c.name}` });
    if (hits.length >= SEARCH_LIMIT) break;
  }
  return hits.slice(0, SEARCH_LIMIT);
}

export function tableQuestion(node: GraphNode): string {
  const count = node.row_count !== null && node.row_count !== undefined ? ` (~${node.row_count} rows)` : '';
  const lines = node.columns.map((c) => `  ${c.name} ${c.data_type}${c.is_primary_key ? ' PK' : ''}${c.is_foreign_key ? ' FK' : ''}`);
  return [
    `Describe the table "${node.name}" and its relationships to other tables in detail. Include foreign key relationships, what kind of data it likely stores, and how it connects to the rest of the schema.`,
    '',
    `Table: ${node.name}${count}`,
    'Columns:',
    ...lines,
  ].join('\n');
}

// A positive integer in the editor settings limits the tables; anything else means no limit.
export function graphTableLimit(): number | undefined {
  const raw = readStorage('local', GRAPH_LIMIT_KEY);
  const value = raw === null ? NaN : Number(raw);
  return Number.isInteger(value) && value > 0 ? value : undefined;
}

// Whether any box lies at least partly inside the visible area.
export function anyNodeVisible(boxes: Array<Point & { width: number; height: number }>, viewport: Viewport, area: { width: number; height: number }): boolean {
  const left = -viewport.x / viewport.zoom;
  const top = -viewport.y / viewport.zoom;
  const right = left + area.width / viewport.zoom;
  const bottom = top + area.height / viewport.zoom;
  return boxes.some((b) => b.x < right && b.x + b.width > left && b.y < bottom && b.y + b.height > top);
}
