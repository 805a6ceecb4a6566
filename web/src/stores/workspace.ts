// Operations of the per-connection workspace stores that the connection store
// calls. Those stores live with the workspace and register themselves here;
// until they do, the calls do nothing.
export interface WorkspaceHooks {
  // UI state reset, AI chat messages reset, schema tree clear.
  resetWorkspace(): void;
  flushSave(connectionId: string | null, options?: { recoverSession?: boolean }): Promise<void>;
  flushAllSaves(options?: { recoverSession?: boolean }): Promise<void>;
  loadTabs(connectionId: string | null): Promise<void> | void;
  resetConn(connectionId: string): void;
}

const defaults: WorkspaceHooks = {
  resetWorkspace: () => undefined,
  flushSave: async () => undefined,
  flushAllSaves: async () => undefined,
  loadTabs: () => undefined,
  resetConn: () => undefined,
};

export const workspaceHooks: WorkspaceHooks = { ...defaults };

export function registerWorkspaceHooks(hooks: Partial<WorkspaceHooks>): () => void {
  Object.assign(workspaceHooks, hooks);
  return () => {
    for (const key of Object.keys(hooks) as Array<keyof WorkspaceHooks>) {
      (workspaceHooks as unknown as Record<string, unknown>)[key] = defaults[key];
    }
  };
}
