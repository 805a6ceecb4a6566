// Editing one cell of the Data tab: the typed text, the UPDATE shown for
// confirmation, and the failure toast, which stays TOAST_MS or until dismissed.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { GridColumn } from '../grid/copyFormats';
import { sqlFamilyOf } from '../grid/sqlText';
import { useConnectionStore } from '../stores/connection';
import { pushLayer } from '../ui/layers';
import { editText, parseCellInput, rowKey, updatePreview } from './rules';
import { sendUpdate, type PendingUpdate } from './update';

const TOAST_MS = 6000;

export function useCellEdit(schema: string, table: string, columns: GridColumn[], rows: unknown[][], reread: () => void) {
  const [editing, setEditing] = useState<{ row: number; col: number; text: string } | null>(null);
  const [pending, setPending] = useState<PendingUpdate | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const committed = useRef(false);

  useEffect(() => {
    if (!updateError) return;
    const timer = setTimeout(() => setUpdateError(null), TOAST_MS);
    const layer = pushLayer({ layer: 900, onEscape: () => setUpdateError(null), element: null, modal: false });
    return () => {
      clearTimeout(timer);
      layer.remove();
    };
  }, [updateError]);

  const startEdit = useCallback(
    (row: number, col: number) => {
      if (editing || pending || columns[col]?.isPrimaryKey) return;
      committed.current = false;
      setEditing({ row, col, text: editText(rows[row]?.[col]) });
    },
    [editing, pending, columns, rows],
  );

  const commitEdit = () => {
    if (!editing || committed.current) return;
    committed.current = true;
    const row = rows[editing.row];
    const column = columns[editing.col];
    setEditing(null);
    if (!row || !column || editing.text === editText(row[editing.col])) return;
    const value = parseCellInput(editing.text);
    const key = rowKey(columns, row);
    const preview = updatePreview(schema, table, column.name, value, key, sqlFamilyOf(useConnectionStore.getState().session?.databaseType));
    setPending({
      ...preview,
      body: { primary_key: key.values, changes: { [column.name]: value } },
      connectionId: useConnectionStore.getState().activeConnectionId,
    });
  };

  const cancelEdit = () => {
    committed.current = true;
    setEditing(null);
  };

  const typed = (text: string) => setEditing((ed) => (ed ? { ...ed, text } : ed));

  const execute = async (update: PendingUpdate) => {
    setPending(null);
    const outcome = await sendUpdate(schema, table, update);
    if (outcome.error) setUpdateError(outcome.error);
    // The change shows once the page was read again, filters and all.
    else if (outcome.reread) reread();
  };

  return { editing, pending, setPending, updateError, setUpdateError, startEdit, commitEdit, cancelEdit, typed, execute };
}
