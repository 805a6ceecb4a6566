import { describe, expect, it } from 'vitest';
import { CODE_PALETTES, guessLanguage, highlightCode } from './highlight';

describe('guessLanguage', () => {
  it.each([
    ['select * from t', 'sql'],
    ['WITH x AS (SELECT 1) SELECT * FROM x', 'sql'],
    ['EXPLAIN ANALYZE SELECT 1', 'sql'],
    ['public final class Main {\n}', 'java'],
    ['public record Point(int x, int y) {}', 'java'],
    ['def main():\n    pass', 'python'],
    ['import os\nos.getcwd()', 'python'],
    ['from pathlib import Path', 'python'],
    ['class Foo(Base):\n    x = 1', 'python'],
    ['print("hi")', 'python'],
    ['package main\n\nfunc main() {}', 'go'],
    ['ch := make(chan int)', 'go'],
    ['fn main() {\n}', 'rust'],
    ['let mut v = Vec::new();', 'rust'],
    ['use std::io;', 'rust'],
    ['const x = 1;', 'javascript'],
    ['xs.map((x) => x * 2)', 'javascript'],
    ["import React from 'react';", 'javascript'],
    ['SHOW TABLES', 'sql'],
  ])('%s -> %s', (code, lang) => {
    expect(guessLanguage(code)).toBe(lang);
  });
});

const dark = CODE_PALETTES.dark;
const light = CODE_PALETTES.light;
const span = (color: string, text: string) => `<span style="color:${color}">${text}</span>`;

describe('highlightCode', () => {
  it.each([
    ['sql keywords in any case, whole words only', 'sql', true, 'Select selection', `${span(dark.keyword, 'Select')} selection`],
    ['sql comment wins over the operator it starts with', 'sql', true, 'a -- b', `a ${span(dark.comment, '-- b')}`],
    ['sql string with a backslash escape', 'sql', true, "'it\\'s'", span(dark.string, "'it\\'s'")],
    ['sql block comment and number', 'sql', false, '/* c */ 42', `${span(light.comment, '/* c */')} ${span(light.number, '42')}`],
    ['longest match: a keyword inside a string stays string', 'sql', true, "'select'", span(dark.string, "'select'")],
    ['digits inside an identifier stay plain', 'js', true, 'x1 = 2', `x1 = ${span(dark.number, '2')}`],
    ['longest match: a comment beats a string that starts later', 'python', true, "# don't", span(dark.comment, "# don't")],
    ['types and keywords', 'ts', false, 'let s: string', `${span(light.keyword, 'let')} s: ${span(light.type, 'string')}`],
    ['rust lifetime is not a char string', 'rs', true, "&'a str", `&amp;'a ${span(dark.type, 'str')}`],
    ['escaped before wrapping', 'sql', true, "SELECT '<script>' < 1", `${span(dark.keyword, 'SELECT')} ${span(dark.string, "'&lt;script&gt;'")} &lt; ${span(dark.number, '1')}`],
  ])('%s', (_name, lang, isDark, code, html) => {
    expect(highlightCode(code, lang, isDark)).toBe(html);
  });

  it('knows only its tags; others are left to plain text', () => {
    for (const lang of ['sql', 'SQL', 'java', 'python', 'py', 'javascript', 'js', 'typescript', 'ts', 'rust', 'rs', 'go']) {
      expect(highlightCode('x', lang, true)).toBe('x');
    }
    for (const lang of ['bash', 'chart', '', 'constructor', '__proto__']) expect(highlightCode('<b>', lang, true)).toBeNull();
  });
});
