import { describe, expect, it } from 'vitest';
import { fileNameFromTitle, statementCount } from './files';

describe('sheet files', () => {
  it.each([
    ['Sheet 1', 'sheet-1.sql'],
    ['Crème brûlée report.sql', 'creme-brulee-report.sql'],
    ["Bob's  queries!!", 'bobs-queries.sql'],
    ['日本', 'untitled.sql'],
    ['--', 'untitled.sql'],
  ])('"%s" is proposed as %s', (title, name) => {
    expect(fileNameFromTitle(title)).toBe(name);
  });

  it.each([
    ['', 1],
    ['SELECT 1;\nSELECT 2;\n', 2],
    ['SELECT 1; SELECT 2', 1],
    ['SELECT 1;\n\n;\nSELECT 3', 2],
  ])('%j holds %i statements', (content, n) => {
    expect(statementCount(content)).toBe(n);
  });
});
