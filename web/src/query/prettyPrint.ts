// "Pretty": formats the selection, or the whole editor, in the session's SQL
// dialect. The formatter is large and only needed here: it loads on first use.
import type { RefObject } from 'react';
import type { EditorHandle } from './Editor';
import { dialectOf } from './splitter';

const FORMATTER_LANGUAGE: Record<string, string> = {
  mysql: 'mysql',
  postgres: 'postgresql',
  sqlite: 'sqlite',
  mssql: 'transactsql',
  oracle: 'plsql',
  redshift: 'redshift',
};

export async function prettyPrint(editor: RefObject<EditorHandle | null>, databaseType: string) {
  const view = editor.current?.view();
  if (!view) return;
  const { format: formatSql } = await import('sql-formatter');
  const options = { language: (FORMATTER_LANGUAGE[dialectOf(databaseType)] ?? 'sql') as 'sql', keywordCase: 'upper' as const, tabWidth: 2, linesBetweenQueries: 2 };
  const sel = view.state.selection.main;
  try {
    if (sel.to > sel.from) {
      const out = formatSql(view.state.sliceDoc(sel.from, sel.to), options);
      view.dispatch({ changes: { from: sel.from, to: sel.to, insert: out }, selection: { anchor: sel.from, head: sel.from + out.length } });
    } else {
      const text = view.state.doc.toString();
      if (!text.trim()) return;
      const out = formatSql(text, options);
      if (out !== text) editor.current?.replaceAll(out);
    }
  } catch {
    // the text stays as it was
  }
}
