// The SQL editor's language with its completion sources: schema objects, and
// keywords only where a keyword can stand. After "schema." or "table." only
// that schema's or table's members fit, so keywords are not offered there.
import type { CompletionContext, CompletionSource } from '@codemirror/autocomplete';
import { keywordCompletionSource, schemaCompletionSource, type SQLConfig, type SQLDialect } from '@codemirror/lang-sql';
import { LanguageSupport } from '@codemirror/language';

export function outsideQualifiedName(source: CompletionSource): CompletionSource {
  return (context: CompletionContext) => (context.matchBefore(/\.[\w$]*$/) ? null : source(context));
}

export function sqlLanguage(dialect: SQLDialect, config: Omit<SQLConfig, 'dialect'>): LanguageSupport {
  const full = { ...config, dialect };
  return new LanguageSupport(dialect.language, [
    dialect.language.data.of({ autocomplete: schemaCompletionSource(full) }),
    dialect.language.data.of({ autocomplete: outsideQualifiedName(keywordCompletionSource(dialect, config.upperCaseKeywords)) }),
  ]);
}
