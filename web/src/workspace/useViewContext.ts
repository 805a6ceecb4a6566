// What the assistant is told about the view the user is on.
import { useEffect } from 'react';
import { useQueryContextStore } from '../ai/queryContext';
import type { WorkspaceTab } from './stores';

export function viewContextOf(tab: WorkspaceTab, table: { schema: string; table: string } | null, schema: string | null): string | null {
  switch (tab) {
    case 'data':
      return table ? `[User is viewing the Data tab, browsing table: ${table.schema}.${table.table}]` : null;
    case 'query':
      return '[User is on the Query tab writing/running SQL]';
    case 'notebook':
      return '[User is on the Notebook tab with SQL/Markdown cells]';
    case 'graph':
      return `[User is on the Graph tab viewing the ER diagram${schema ? ` for schema: ${schema}` : ''}]`;
    default:
      return null;
  }
}

export function useViewContext(activeTab: WorkspaceTab, selectedTable: { schema: string; table: string } | null, currentSchema: string | null) {
  useEffect(() => {
    const ctx = useQueryContextStore.getState();
    ctx.setActiveTab(activeTab);
    ctx.setViewContext(viewContextOf(activeTab, selectedTable, currentSchema));
  }, [activeTab, selectedTable, currentSchema]);
}
