// Hands the connection store the workspace operations it calls around
// connection changes.
import { useExecutionStore } from '../query/execution';
import { useQueryTabStore } from '../query/queryTabs';
import { useSchemaStore } from '../schema/schemaStore';
import { registerWorkspaceHooks } from '../stores/workspace';
import { keyOf } from './connectionKey';
import { useUiStateStore, useWorkspaceTabStore } from './stores';

registerWorkspaceHooks({
  resetWorkspace: () => {
    useUiStateStore.getState().reset();
    useSchemaStore.getState().clear();
  },
  flushSave: (connectionId, options) => useQueryTabStore.getState().flushSave(connectionId, options?.recoverSession ?? true),
  flushAllSaves: (options) => useQueryTabStore.getState().flushSave(undefined, options?.recoverSession ?? true),
  loadTabs: (connectionId) => useQueryTabStore.getState().loadTabs(connectionId),
  resetConn: (connectionId) => {
    const key = keyOf(connectionId);
    useExecutionStore.getState().resetConn(key);
    useQueryTabStore.getState().resetConn(key);
    useWorkspaceTabStore.getState().resetConn(key);
  },
});
