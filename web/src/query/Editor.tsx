// The code editor of the Query tab: SQL by dialect with the schema store's
// completion namespace, or JavaScript for MongoDB shell syntax.
import { autocompletion, closeCompletion, type CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { indentLess, indentMore } from '@codemirror/commands';
import { javascript } from '@codemirror/lang-javascript';
import { MSSQL, MySQL, PostgreSQL, SQLite } from '@codemirror/lang-sql';
import { sqlLanguage } from './sqlCompletion';
import { indentUnit } from '@codemirror/language';
import { Compartment, EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap, placeholder } from '@codemirror/view';
import { acceptCompletion } from '@codemirror/autocomplete';
import { basicSetup } from 'codemirror';
import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import { readStorage } from '../stores/storage';
import { useSchemaStore } from '../schema/schemaStore';
import { useEditorInsertStore } from '../workspace/stores';
import { darkEditorTheme, lightEditorTheme } from './editorTheme';
import { dialectOf } from './splitter';

export interface EditorHandle {
  view(): EditorView | null;
  focus(): void;
  selection(): { cursor: number; from: number; to: number };
  replaceAll(text: string): void;
}

interface EditorProps {
  docId: string;
  initial: string;
  databaseType: string;
  currentSchema: string | null;
  dark: boolean;
  onChange(text: string): void;
  onOpen(): void;
  onSave(saveAs: boolean): void;
}

const autosuggestOn = () => readStorage('local', 'zevrindb_autosuggest') !== 'false';

function sqlDialect(databaseType: string) {
  switch (dialectOf(databaseType)) {
    case 'mysql':
      return MySQL;
    case 'sqlite':
      return SQLite;
    case 'mssql':
      return MSSQL;
    default:
      return PostgreSQL;
  }
}

function language(databaseType: string, currentSchema: string | null) {
  if (databaseType.toLowerCase() === 'mongodb') return javascript();
  const namespace = useSchemaStore.getState().namespace ?? undefined;
  return sqlLanguage(sqlDialect(databaseType), { upperCaseKeywords: true, schema: namespace, defaultSchema: currentSchema ?? undefined });
}

// Explicit requests also offer schema names and the current schema's tables.
function schemaWords(context: CompletionContext): CompletionResult | null {
  if (!context.explicit || !autosuggestOn()) return null;
  const word = context.matchBefore(/[\w$]*/);
  const prefix = (word?.text ?? '').toLowerCase();
  const s = useSchemaStore.getState();
  const options = [
    ...s.schemas.filter((n) => n.toLowerCase().startsWith(prefix)).map((n) => ({ label: n, detail: 'schema' })),
    ...s.tables.filter((t) => t.name.toLowerCase().startsWith(prefix)).map((t) => ({ label: t.name, detail: (t.table_type ?? '').toLowerCase() === 'view' ? 'view' : 'table' })),
  ];
  return { from: word?.from ?? context.pos, options };
}

const baseTheme = EditorView.theme({
  '&': { height: '100%', fontSize: '13px' },
  '.cm-content, .cm-gutters': { fontFamily: 'Menlo, Monaco, "Cascadia Code", "Consolas", "Courier New", monospace', lineHeight: '1.5' },
  '.cm-scroller': { overflow: 'auto' },
});

export const Editor = forwardRef<EditorHandle, EditorProps>(function Editor(props, ref) {
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const lang = useRef(new Compartment());
  const theme = useRef(new Compartment());
  const completion = useRef(new Compartment());
  const callbacks = useRef(props);
  callbacks.current = props;
  const namespace = useSchemaStore((s) => s.namespace);

  useImperativeHandle(ref, () => ({
    view: () => viewRef.current,
    focus: () => viewRef.current?.focus(),
    selection: () => {
      const sel = viewRef.current?.state.selection.main;
      return { cursor: sel?.head ?? 0, from: sel?.from ?? 0, to: sel?.to ?? 0 };
    },
    replaceAll: (text) => {
      const view = viewRef.current;
      if (view) view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    },
  }));

  const completionConfig = () => autocompletion({ maxRenderedOptions: 15, icons: false, activateOnTyping: autosuggestOn(), override: null });

  const makeState = (doc: string) =>
    EditorState.create({
      doc,
      extensions: [
        Prec.highest(
          keymap.of([
            { key: 'Mod-Enter', run: () => true },
            { key: 'Mod-Shift-Enter', run: () => true },
            { key: 'Mod-o', run: () => (callbacks.current.onOpen(), true), preventDefault: true },
            { key: 'Mod-s', run: () => (callbacks.current.onSave(false), true), preventDefault: true },
            { key: 'Mod-Shift-s', run: () => (callbacks.current.onSave(true), true), preventDefault: true },
            {
              key: 'Ctrl-u',
              run: (view) => {
                const head = view.state.selection.main.head;
                const line = view.state.doc.lineAt(head);
                view.dispatch({ changes: { from: line.from, to: head } });
                return true;
              },
            },
            { key: 'Tab', run: (view) => acceptCompletion(view) || indentMore(view) },
            { key: 'Shift-Tab', run: indentLess },
          ]),
        ),
        basicSetup,
        EditorView.lineWrapping,
        EditorView.contentAttributes.of({ 'aria-label': 'SQL editor' }),
        indentUnit.of('    '),
        baseTheme,
        theme.current.of(props.dark ? darkEditorTheme : lightEditorTheme),
        lang.current.of(language(props.databaseType, props.currentSchema)),
        completion.current.of(completionConfig()),
        EditorState.languageData.of(() => [{ autocomplete: schemaWords }]),
        placeholder(props.databaseType.toLowerCase() === 'mongodb' ? 'db.collection.find({})' : props.databaseType.toLowerCase() === 'dynamodb' ? 'SELECT * FROM "TableName"' : ''),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) callbacks.current.onChange(u.state.doc.toString());
        }),
      ],
    });

  useEffect(() => {
    if (!host.current) return;
    const view = new EditorView({ state: makeState(props.initial), parent: host.current });
    viewRef.current = view;
    const onAutosuggest = () => view.dispatch({ effects: completion.current.reconfigure(completionConfig()) });
    window.addEventListener('zevrindb-autosuggest-changed', onAutosuggest);
    return () => {
      window.removeEventListener('zevrindb-autosuggest-changed', onAutosuggest);
      view.destroy();
      viewRef.current = null;
    };
    // The view lives as long as the component; documents are swapped below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A different sheet: its text, the cursor at the start, a fresh undo history.
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    view.setState(makeState(props.initial));
    if (!props.initial) view.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.docId]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: lang.current.reconfigure(language(props.databaseType, props.currentSchema)) });
  }, [props.databaseType, props.currentSchema, namespace]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: theme.current.reconfigure(props.dark ? darkEditorTheme : lightEditorTheme) });
  }, [props.dark]);

  // Text handed over from the schema tree and other views.
  const pending = useEditorInsertStore((s) => s.pendingSql);
  useEffect(() => {
    const view = viewRef.current;
    if (!view || pending === null) return;
    const mode = useEditorInsertStore.getState().insertMode;
    const sel = view.state.selection.main;
    if (mode === 'cursor') {
      view.dispatch({ changes: { from: sel.from, to: sel.to, insert: pending }, selection: { anchor: sel.from + pending.length } });
    } else {
      const doc = view.state.doc.toString();
      const insert = doc.trim() ? `\n\n${pending}` : pending;
      const from = doc.trim() ? doc.length : 0;
      view.dispatch({ changes: { from, to: doc.trim() ? doc.length : doc.length, insert }, selection: { anchor: from + insert.length } });
    }
    useEditorInsertStore.getState().clearPending();
    view.focus();
  }, [pending]);

  return <div ref={host} className="zdb-editor" data-testid="sql-editor" />;
});

export function closeCompletionIn(view: EditorView | null) {
  if (view) closeCompletion(view);
}
