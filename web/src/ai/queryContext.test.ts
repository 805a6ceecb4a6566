import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AI_HELP_EVENT, useQueryContextStore } from './queryContext';

beforeEach(() => {
  window.localStorage.clear();
  useQueryContextStore.setState({ pendingAiHelp: null });
});

describe('handing a question to the AI panel', () => {
  it.each([
    ['an open panel hears the event', 'true', 1, 0],
    ['a closed panel is opened with Ctrl+I', 'false', 0, 1],
  ])('%s', (_name, open, events, keys) => {
    window.localStorage.setItem('zevrindb_ai_open', open);
    const heard = vi.fn();
    const pressed = vi.fn((e: KeyboardEvent) => e.ctrlKey && e.key === 'i');
    window.addEventListener(AI_HELP_EVENT, heard);
    window.addEventListener('keydown', pressed);
    useQueryContextStore.getState().requestAiHelp('Why is this slow?');
    window.removeEventListener(AI_HELP_EVENT, heard);
    window.removeEventListener('keydown', pressed);
    expect(heard).toHaveBeenCalledTimes(events);
    expect(pressed.mock.results.filter((r) => r.value).length).toBe(keys);
    expect(useQueryContextStore.getState().consumeAiHelp()).toBe('Why is this slow?');
    expect(useQueryContextStore.getState().consumeAiHelp()).toBeNull();
  });
});
