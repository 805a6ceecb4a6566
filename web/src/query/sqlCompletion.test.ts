import { CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { PostgreSQL } from '@codemirror/lang-sql';
import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { sqlLanguage } from './sqlCompletion';

const namespace = { shop: { customers: ['id', 'name'], carts: ['id'] }, public: { cups: ['id'] } };

async function offered(doc: string): Promise<string[]> {
  const language = sqlLanguage(PostgreSQL, { upperCaseKeywords: true, schema: namespace, defaultSchema: 'public' });
  const state = EditorState.create({ doc, extensions: [language] });
  const context = new CompletionContext(state, doc.length, true);
  const sources = state.languageDataAt<(c: CompletionContext) => CompletionResult | null | Promise<CompletionResult | null>>('autocomplete', doc.length);
  const labels: string[] = [];
  for (const source of sources) {
    const result = await source(context);
    if (!result) continue;
    const typed = doc.slice(result.from).toLowerCase();
    labels.push(...result.options.map((o) => o.label).filter((l) => l.toLowerCase().startsWith(typed)));
  }
  return labels;
}

describe('SQL completion', () => {
  it('after a schema name offers only that schema’s tables', async () => {
    expect(await offered('SELECT * FROM shop.c')).toEqual(expect.arrayContaining(['customers', 'carts']));
    expect((await offered('SELECT * FROM shop.cu')).filter((l) => /^[A-Z_]+$/.test(l))).toEqual([]);
  });

  it('outside a qualified name still offers keywords', async () => {
    expect(await offered('SELECT * FROM t WHERE x CU')).toEqual(expect.arrayContaining(['CURRENT_DATE']));
  });
});
