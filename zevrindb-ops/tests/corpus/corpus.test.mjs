// PostgreSQL's own regression scripts, read by the real parser, held against
// the page's "Run All" splitter and against the statement-safety classifier.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

import { demandedLabels, GENERIC_LABELS, justifiedLabels, nodeType } from './expectations.mjs';
import { parserStatements, readScript } from './oracle.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const corpus = resolve(root, '../shared/corpora/postgres-regress');

// The page's splitter, compiled from its TypeScript source as it stands.
async function pageSplitter() {
  const source = readFileSync(join(root, 'web/src/query/splitter.ts'), 'utf8');
  const { outputText } = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
  return import(`data:text/javascript;base64,${Buffer.from(outputText).toString('base64')}`);
}

function scripts() {
  assert.ok(existsSync(corpus), `the PostgreSQL regression corpus is missing: expected it at ${corpus}`);
  const files = readdirSync(corpus)
    .filter((f) => f.endsWith('.sql'))
    .sort();
  assert.ok(files.length > 0, `no .sql files in ${corpus}`);
  return files.map((file) => {
    const text = readScript(join(corpus, file));
    return { file, text, statements: parserStatements(text) };
  });
}

const corpusScripts = scripts();

function snippet(text, at) {
  return JSON.stringify(text.slice(at, at + 70));
}

function lineOf(text, at) {
  return text.slice(0, at).split('\n').length;
}

function count(map, key, by = 1) {
  map.set(key, (map.get(key) ?? 0) + by);
}

function table(map) {
  return [...map.entries()].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v}`).join(', ') || 'none';
}

test('the page splitter cuts every regression script where the parser does', async () => {
  const { splitStatements } = await pageSplitter();
  let statements = 0;
  let unmatched = 0;
  const reports = [];
  for (const { file, text, statements: expected } of corpusScripts) {
    statements += expected.length;
    const page = splitStatements(text, 'postgres');
    const pageCuts = new Set(page.map((s) => `${s.codeStart}:${s.next}`));
    const parserCuts = new Set(expected.map((s) => `${s.start}:${s.next}`));
    const missed = expected.filter((s) => !pageCuts.has(`${s.start}:${s.next}`));
    const extra = page.filter((s) => !parserCuts.has(`${s.codeStart}:${s.next}`));
    unmatched += missed.length;
    if (missed.length || extra.length) {
      const first = missed[0] ?? { start: extra[0].codeStart };
      const pageAt = page.find((s) => s.next > first.start) ?? extra[0];
      reports.push(
        `${file}:${lineOf(text, first.start)}: ${missed.length} of ${expected.length} statements cut otherwise;` +
          ` parser ${snippet(text, first.start)}, page ${snippet(text, pageAt.codeStart)} (${pageAt.text.length} chars)`,
      );
    }
  }
  console.log(
    `splitter: ${corpusScripts.length} files, ${statements} statements; ${reports.length} files disagree, ` +
      `${unmatched} statements the page cuts otherwise`,
  );
  for (const r of reports) console.log(`  ${r}`);
  assert.equal(reports.length, 0, 'scripts the page splitter cuts otherwise than the parser (listed above)');
});

function classify(statements) {
  const program = process.env.ZEVRINDB_CLASSIFY_PROGRAM;
  assert.ok(program, 'ZEVRINDB_CLASSIFY_PROGRAM names no program: run this test through ctest, which sets it');
  assert.ok(existsSync(program), `the classifier tool ${program} is not built`);
  const input = statements.map((s) => JSON.stringify({ sql: s.text, dialect: 'postgres' })).join('\n') + '\n';
  const run = spawnSync(program, [], { input, maxBuffer: 1 << 30, encoding: 'utf8' });
  assert.equal(run.status, 0, `${program} failed: ${run.stderr}`);
  const answers = run.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
  assert.equal(answers.length, statements.length, 'the classifier tool answered a different number of lines');
  return answers;
}

test('every destructive statement carries its label, and no label lacks a node to justify it', () => {
  const parsed = corpusScripts.flatMap(({ file, text, statements }) =>
    statements.filter((s) => s.stmt).map((s) => ({ ...s, file, line: lineOf(text, s.start) })),
  );
  const answers = classify(parsed);
  const byLabel = new Map();
  const missingByLabel = new Map();
  const overByLabel = new Map();
  const allowedKinds = new Map();
  const missing = [];
  const over = [];
  let refused = 0;
  parsed.forEach((s, i) => {
    const answer = answers[i];
    assert.ok(!answer.error, `${s.file}:${s.line}: ${answer.error}`);
    const labels = new Set(answer.labels);
    for (const l of labels) count(byLabel, l);
    if (answer.read_only) count(allowedKinds, nodeType(s.stmt));
    else refused++;
    const where = `${s.file}:${s.line} ${nodeType(s.stmt)} ${snippet(s.text, 0)}`;
    for (const l of demandedLabels(s.stmt)) {
      if (labels.has(l)) continue;
      count(missingByLabel, l);
      missing.push(`${where}: no ${l} (got ${[...labels].join(', ') || 'nothing'})`);
    }
    const justified = justifiedLabels(s.stmt);
    for (const l of labels) {
      if (GENERIC_LABELS.has(l) || justified.has(l)) continue;
      count(overByLabel, l);
      over.push(`${where}: ${l}`);
    }
  });
  const unparsed = corpusScripts.reduce((n, f) => n + f.statements.filter((s) => !s.stmt).length, 0);
  console.log(
    `classifier: ${parsed.length} statements the parser accepts (${unparsed} it rejects, not sent); ` +
      `read-only rail refused ${refused}, allowed ${parsed.length - refused}; ` +
      `labels missing ${missing.length}, over-flags ${over.length}`,
  );
  console.log(`  labels given: ${table(byLabel)}`);
  console.log(`  missing by label: ${table(missingByLabel)}`);
  console.log(`  over-flags by label: ${table(overByLabel)}`);
  console.log(`  allowed on the read-only rail, by node type: ${table(allowedKinds)}`);
  for (const m of missing) console.log(`  missing: ${m}`);
  for (const o of over) console.log(`  over-flag: ${o}`);
  assert.equal(missing.length, 0, 'destructive statements without their label (listed above)');
  assert.equal(over.length, 0, 'labels no node of the statement justifies (listed above)');
});
