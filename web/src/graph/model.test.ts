import { describe, expect, it } from 'vitest';
import { anyNodeVisible, autoLayout, boxSize, normaliseLayout, searchGraph, tableQuestion, type GraphData } from './model';

describe('box geometry', () => {
  it.each([
    [0, 44],
    [1, 68],
    [5, 164],
  ])('%i columns give height %i', (cols, height) => {
    expect(boxSize(cols)).toEqual({ width: 240, height });
  });
});

describe('layout state normalisation', () => {
  it.each([
    ['wire form', { node_positions: { a: { x: 1, y: 2 } }, viewport: { x: 3, y: 4, zoom: 0.5 } }, { nodePositions: { a: { x: 1, y: 2 } }, viewport: { x: 3, y: 4, zoom: 0.5 } }],
    ['nodePositions spelling', { nodePositions: { b: { x: 5, y: 6 } } }, { nodePositions: { b: { x: 5, y: 6 } }, viewport: null }],
    ['non-object parts', { node_positions: [1, 2], viewport: 'wide' }, { nodePositions: {}, viewport: null }],
    ['malformed positions dropped', { node_positions: { a: { x: 'one', y: 2 }, b: null, c: { x: 0, y: 0 } } }, { nodePositions: { c: { x: 0, y: 0 } }, viewport: null }],
    ['array answer', [], { nodePositions: {}, viewport: null }],
    ['null answer', null, { nodePositions: {}, viewport: null }],
  ])('%s', (_name, answer, expected) => {
    expect(normaliseLayout(answer)).toEqual(expected);
  });
});

const col = (name: string, pk = false, fk = false) => ({ name, data_type: 'integer', is_primary_key: pk, is_foreign_key: fk });
const graph: GraphData = {
  nodes: [
    { id: 's.customers', name: 'customers', columns: [col('id', true), col('email')] },
    { id: 's.orders', name: 'orders', columns: [col('id', true), col('customer_id', false, true)], row_count: 12 },
    ...Array.from({ length: 30 }, (_, i) => ({ id: `s.log_${i}`, name: `log_${i}`, columns: [col('id', true)] })),
  ],
  edges: [{ id: 'e1', source: 's.orders', target: 's.customers', source_column: 'customer_id', target_column: 'id' }],
};

describe('search', () => {
  it.each([
    ['c', []],
    ['', []],
    ['CUST', ['TABLE customers', 'COL orders.customer_id']],
    ['email', ['COL customers.email']],
  ])('%j', (q, expected) => {
    expect(searchGraph(graph, q).map((h) => `${h.kind} ${h.text}`)).toEqual(expected);
  });
  it('stops at 20 results', () => {
    expect(searchGraph(graph, 'log_')).toHaveLength(20);
  });
});

describe('automatic layout', () => {
  it('puts a foreign key source left of its target and never overlaps boxes', () => {
    const at = autoLayout(graph);
    expect(at['s.orders'].x + 240).toBeLessThan(at['s.customers'].x);
    const boxes = graph.nodes.map((n) => ({ ...at[n.id], ...boxSize(n.columns.length) }));
    for (const a of boxes) for (const b of boxes) if (a !== b) expect(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height).toBe(false);
  });
});

describe('viewport visibility', () => {
  const box = { x: 0, y: 0, width: 240, height: 68 };
  it.each([
    ['box in view', { x: 0, y: 0, zoom: 1 }, true],
    ['box partly in view', { x: -200, y: 0, zoom: 1 }, true],
    ['panned far away', { x: -5000, y: -5000, zoom: 1 }, false],
    ['zoomed into empty space', { x: -2000, y: 0, zoom: 2 }, false],
  ])('%s', (_n, viewport, visible) => {
    expect(anyNodeVisible([box], viewport, { width: 800, height: 600 })).toBe(visible);
  });
});

it('asks the assistant about a table with its columns', () => {
  expect(tableQuestion(graph.nodes[1])).toBe(
    'Describe the table "orders" and its relationships to other tables in detail. Include foreign key relationships, what kind of data it likely stores, and how it connects to the rest of the schema.\n\nTable: orders (~12 rows)\nColumns:\n  id integer PK\n  customer_id integer FK',
  );
});
