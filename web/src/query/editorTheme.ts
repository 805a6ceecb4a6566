// Editor colours for light and dark: every token colour is chosen to reach
// 4.5:1 against the editor background and the active line.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';

export interface EditorPalette {
  background: string;
  activeLine: string;
  gutter: string;
  gutterText: string;
  selection: string;
  cursor: string;
  text: string;
  keyword: string;
  string: string;
  number: string;
  comment: string;
  type: string;
  function: string;
  operator: string;
  invalid: string;
}

export const EDITOR_PALETTES: Record<'light' | 'dark', EditorPalette> = {
  light: {
    background: '#ffffff',
    activeLine: '#f3f5f8',
    gutter: '#f6f7f9',
    gutterText: '#5f6873',
    selection: '#cfe3ff',
    cursor: '#1f2328',
    text: '#1f2328',
    keyword: '#b4232f',
    string: '#0a3069',
    number: '#0550ae',
    comment: '#5f6873',
    type: '#8a3b00',
    function: '#6639ba',
    operator: '#3d4651',
    invalid: '#b42318',
  },
  dark: {
    background: '#16171b',
    activeLine: '#1f2127',
    gutter: '#1a1b20',
    gutterText: '#8b929d',
    selection: '#264f78',
    cursor: '#e6e7ea',
    text: '#e6e7ea',
    keyword: '#ff7b72',
    string: '#a5d6ff',
    number: '#79c0ff',
    comment: '#8f98a3',
    type: '#ffa657',
    function: '#d2a8ff',
    operator: '#c9d1d9',
    invalid: '#ff8a80',
  },
};

// The palette entries that colour text, for the contrast check.
export const TOKEN_KEYS = ['text', 'keyword', 'string', 'number', 'comment', 'type', 'function', 'operator', 'invalid', 'gutterText'] as const;

function highlight(p: EditorPalette) {
  return HighlightStyle.define([
    { tag: [t.keyword, t.operatorKeyword, t.controlKeyword, t.definitionKeyword, t.moduleKeyword, t.modifier, t.self], color: p.keyword, fontWeight: '600' },
    { tag: [t.string, t.special(t.string), t.regexp, t.character], color: p.string },
    { tag: [t.number, t.bool, t.null, t.atom, t.literal], color: p.number },
    { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: p.comment, fontStyle: 'italic' },
    { tag: [t.typeName, t.className, t.namespace], color: p.type },
    { tag: [t.standard(t.name), t.function(t.variableName), t.function(t.propertyName), t.macroName], color: p.function },
    { tag: [t.operator, t.punctuation, t.separator, t.bracket, t.derefOperator], color: p.operator },
    { tag: [t.special(t.name), t.propertyName, t.variableName, t.name, t.labelName], color: p.text },
    { tag: t.invalid, color: p.invalid },
  ]);
}

function frame(p: EditorPalette, dark: boolean) {
  return EditorView.theme(
    {
      '&': { backgroundColor: p.background, color: p.text },
      '.cm-content': { caretColor: p.cursor },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: p.cursor },
      '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, ::selection': { backgroundColor: p.selection },
      '.cm-activeLine': { backgroundColor: p.activeLine },
      '.cm-gutters': { backgroundColor: p.gutter, color: p.gutterText, borderRight: '1px solid var(--zdb-border-color)' },
      '.cm-activeLineGutter': { backgroundColor: p.activeLine, color: p.text },
      '.cm-tooltip': { backgroundColor: p.gutter, color: p.text, border: '1px solid var(--zdb-border-strong)', borderRadius: '6px' },
      '.cm-tooltip-autocomplete > ul > li[aria-selected]': { backgroundColor: p.selection, color: p.text },
      '.cm-placeholder': { color: p.gutterText },
      '.cm-matchingBracket': { backgroundColor: p.selection, outline: 'none' },
    },
    { dark },
  );
}

export const lightEditorTheme = [frame(EDITOR_PALETTES.light, false), syntaxHighlighting(highlight(EDITOR_PALETTES.light))];
export const darkEditorTheme = [frame(EDITOR_PALETTES.dark, true), syntaxHighlighting(highlight(EDITOR_PALETTES.dark))];
