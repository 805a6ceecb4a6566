import { describe, expect, it } from 'vitest';
import { savedEntry } from '../../connect/saved';
import { DEFAULT_SETTINGS, mbText, type McpSettings } from '../../mcp/rules';
import {
  allowlistRows,
  allowlistSaves,
  effectiveGrant,
  grantedCount,
  limitRefusedText,
  overrideBody,
  reloaded,
  saveFailed,
  saveSucceeded,
  selectShown,
  startSave,
  toggleOverrideConnection,
  toggleOverrideGroup,
  usingText,
  type AllowlistSaves,
} from './rules';

const saved = [
  savedEntry({ id: 'a', name: 'Orders', databaseType: 'postgres', host: 'db1.local' }),
  savedEntry({ id: 'b', name: 'Billing', databaseType: 'mysql', host: 'db2.local' }),
  savedEntry({ id: 'c', name: 'Scratch', databaseType: 'sqlite', host: '/tmp/scratch.db' }),
  savedEntry({ id: 'd', name: 'Archive', databaseType: 'postgres', host: 'archive.local' }),
];
const ids = (list: { id: string }[]) => list.map((c) => c.id);

describe('allowlist listing', () => {
  it.each([
    ['no query: pinned first, then saved order', '', ['c'], ['c', 'a', 'b', 'd']],
    ['query on the kind', 'POSTGRES', ['d'], ['d', 'a']],
    ['query on the host', 'db2', [], ['b']],
    ['query on the name, whole text', 'ord', [], ['a']],
    ['words are not split', 'orders db1', [], []],
  ])('%s', (_name, query, pinned, expected) => {
    expect(ids(allowlistRows(saved, query, new Set(pinned)))).toEqual(expected);
  });

  it('counts only saved connections, with the plural by the total', () => {
    expect(grantedCount(saved, ['a', 'gone'])).toBe('MCP access granted to 1 of 4 connections');
    expect(grantedCount(saved.slice(0, 1), ['a'])).toBe('MCP access granted to 1 of 1 connection');
  });
});

describe('Select all and Deselect all act on the shown rows only', () => {
  it.each([
    ['select all on a filter adds only the shown rows', ['c'], ['a', 'd'], true, ['c', 'a', 'd']],
    ['deselect all on a filter keeps the hidden ones', ['a', 'b', 'c'], ['a', 'd'], false, ['b', 'c']],
    ['nothing to add is skipped', ['a', 'd'], ['a', 'd'], true, null],
    ['nothing to remove is skipped', ['b'], ['a', 'd'], false, null],
  ])('%s', (_name, list, shown, on, expected) => {
    expect(selectShown(list, shown, on)).toEqual(expected);
  });
});

describe('overlapping allowlist saves', () => {
  // Runs steps against the saves state: "save:x,y" starts a save, "ok:N" and
  // "fail:N" answer save N (the server confirming the list it was sent).
  function run(steps: string[], start: string[] = []): AllowlistSaves {
    let s = allowlistSaves(start);
    const sent = new Map<number, string[]>();
    for (const step of steps) {
      const [kind, arg] = step.split(':');
      if (kind === 'save') {
        const list = arg ? arg.split(',') : [];
        const started = startSave(s, list);
        sent.set(started.seq, list);
        s = started.state;
      } else if (kind === 'ok') s = saveSucceeded(s, Number(arg), sent.get(Number(arg))!);
      else if (kind === 'fail') s = saveFailed(s, Number(arg));
      else if (kind === 'reload') s = reloaded(s, arg ? arg.split(',') : []);
    }
    return s;
  }

  it.each([
    ['answers in order', [], ['save:a', 'save:a,b', 'ok:1', 'ok:2'], ['a', 'b'], ['a', 'b']],
    ['answers out of order end with the newest', [], ['save:a', 'save:a,b', 'ok:2', 'ok:1'], ['a', 'b'], ['a', 'b']],
    ['the newest fails: back to the newest still pending', [], ['save:a', 'save:a,b', 'fail:2'], ['a'], []],
    ['the newest fails after the older was confirmed', [], ['save:a', 'save:a,b', 'ok:1', 'fail:2'], ['a'], ['a']],
    ['an older one fails: the newest stays requested', [], ['save:a', 'save:a,b', 'fail:1', 'ok:2'], ['a', 'b'], ['a', 'b']],
    ['all fail: back to the last confirmed', ['x'], ['save:a', 'save:a,b', 'fail:2', 'fail:1'], ['x'], ['x']],
    ['a reload during saves keeps the local lists', [], ['save:a', 'reload:z', 'ok:1'], ['a'], ['a']],
    ['a reload with nothing pending takes the server list', [], ['save:a', 'ok:1', 'reload:z'], ['z'], ['z']],
  ])('%s', (_name, start, steps, requested, confirmed) => {
    const s = run(steps, start);
    expect(s.requested).toEqual(requested);
    expect(s.confirmed).toEqual(confirmed);
  });

  it('a change made while a save is pending builds on the requested list, not the last answer', () => {
    let s = allowlistSaves([]);
    s = startSave(s, ['a']).state;
    // The next click computes from `requested`, which already holds "a".
    const next = selectShown(s.requested, ['b'], true)!;
    expect(next).toEqual(['a', 'b']);
    expect(s.confirmed).toEqual([]);
  });
});

describe('guardrails', () => {
  const global: McpSettings = {
    ...DEFAULT_SETTINGS,
    connection_allowlist: ['a', 'b', 'c'],
    tool_groups: { schema: true, query: true, perf: false },
    default_rows: 80,
  };

  it.each([
    ['no override: the global grant', undefined, ['a', 'b', 'c'], { schema: true, query: true, perf: false }, 80],
    ['an own list narrows to the global list', { connection_allowlist: ['c', 'z', 'a'] }, ['a', 'c'], { schema: true, query: true, perf: false }, 80],
    ['an empty own list grants nothing', { connection_allowlist: [] }, [], { schema: true, query: true, perf: false }, 80],
    ['a group off for the client', { tool_groups: { query: false } }, ['a', 'b', 'c'], { schema: true, query: false, perf: false }, 80],
    ['a group on for the client stays off globally', { tool_groups: { perf: true } }, ['a', 'b', 'c'], { schema: true, query: true, perf: false }, 80],
    ['fewer rows', { default_rows: 10 }, ['a', 'b', 'c'], { schema: true, query: true, perf: false }, 10],
    ['more rows than the global default', { default_rows: 400 }, ['a', 'b', 'c'], { schema: true, query: true, perf: false }, 80],
  ])('%s', (_name, override, connections, groups, rows) => {
    expect(effectiveGrant(global, override)).toEqual({ connections, groups, defaultRows: rows });
  });

  it('a group off globally cannot be turned on for a client', () => {
    const draft = { tool_groups: { perf: false } };
    expect(toggleOverrideGroup(global, draft, 'perf')).toBe(draft);
    expect(toggleOverrideGroup(global, {}, 'perf')).toEqual({});
    expect(toggleOverrideGroup(global, {}, 'query')).toEqual({ tool_groups: { query: false } });
    expect(toggleOverrideGroup(global, { tool_groups: { query: false } }, 'query')).toEqual({ tool_groups: { query: true } });
  });

  it('toggling a connection starts from the whole global list when the override has none', () => {
    expect(toggleOverrideConnection(global, {}, 'b').connection_allowlist).toEqual(['a', 'c']);
    expect(toggleOverrideConnection(global, { connection_allowlist: ['a'] }, 'c').connection_allowlist).toEqual(['a', 'c']);
  });

  it('sends only what is set', () => {
    expect(overrideBody({})).toEqual({});
    expect(overrideBody({ default_rows: 5, tool_groups: { perf: false } })).toEqual({ default_rows: 5, tool_groups: { perf: false } });
  });
});

describe('activity sizes', () => {
  const MiB = 1_048_576;
  it.each([
    [10 * MiB, '10'],
    [0, '0'],
    [10.5 * MiB, '10.5'],
    [10 * MiB + 1, '10.0'],
    [52_953_088, '50.5'],
  ])('%d bytes is %s MB', (bytes, text) => {
    expect(mbText(bytes)).toBe(text);
  });

  it('says why a smaller limit is refused, with the size when known', () => {
    expect(limitRefusedText(10, 11 * MiB)).toBe("Can't set the limit to 10 MB: MCP activity is already 11 MB. Clear activity first, or choose a larger limit.");
    expect(limitRefusedText(25, null)).toBe("Can't set the limit to 25 MB: MCP activity is already larger than that. Clear activity first, or choose a larger limit.");
    expect(usingText(1.25 * MiB, 50 * MiB)).toBe('Using 1.3 of 50 MB');
  });
});
