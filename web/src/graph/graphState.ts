// Saved diagram layouts per schema, written 2 s after the last change of a schema.
import { create } from 'zustand';
import { api } from '../api/operations';
import { useSaveStatusStore } from '../workspace/stores';
import { keyedDebounce } from '../stores/keyedDebounce';
import { layoutWire, normaliseLayout, type GraphLayoutState } from './model';

export const GRAPH_SAVE_DELAY_MS = 2000;

interface GraphStateStore {
  stateBySchema: Record<string, GraphLayoutState>;
  load(schema: string, connectionId: string | null): Promise<GraphLayoutState | null>;
  save(schema: string, state: GraphLayoutState, connectionId: string | null): void;
}

const pendingSaves = keyedDebounce(GRAPH_SAVE_DELAY_MS);
const slot = (schema: string, connectionId: string | null) => `${connectionId ?? ''}\u0000${schema}`;

export const useGraphStateStore = create<GraphStateStore>()((set, get) => ({
  stateBySchema: {},
  async load(schema, connectionId) {
    try {
      const answer = await api.loadGraphState(schema, connectionId);
      if (!answer) return null;
      const state = normaliseLayout(answer);
      set({ stateBySchema: { ...get().stateBySchema, [schema]: state } });
      return state;
    } catch {
      return null;
    }
  },
  save(schema, state, connectionId) {
    set({ stateBySchema: { ...get().stateBySchema, [schema]: state } });
    pendingSaves.schedule(slot(schema, connectionId), () => {
      useSaveStatusStore.getState().setSaving();
      api.saveGraphState(schema, layoutWire(state), connectionId).then(
        () => useSaveStatusStore.getState().setSaved(),
        (err: unknown) => {
          console.warn('ZevrinDB: saving the diagram layout failed', err instanceof Error ? err.message : err);
          useSaveStatusStore.getState().setError();
        },
      );
    });
  },
}));
