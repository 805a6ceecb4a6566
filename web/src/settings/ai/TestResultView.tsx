import { CopyButton } from './fields';
import { testResultText, testStatusLine, type TestResult } from './rules';

// An error text: its first line as the heading, bullet lines as a list.
function ErrorText({ text }: { text: string }) {
  const [first, ...rest] = text.split('\n');
  const blocks: ({ list: string[] } | { line: string })[] = [];
  for (const line of rest) {
    if (line.startsWith('•')) {
      const last = blocks[blocks.length - 1];
      const item = line.replace(/^•\s*/, '');
      if (last && 'list' in last) last.list.push(item);
      else blocks.push({ list: [item] });
    } else if (line.trim()) {
      blocks.push({ line });
    }
  }
  return (
    <div>
      <strong>{first}</strong>
      {blocks.map((b, i) =>
        'list' in b ? (
          <ul key={i}>
            {b.list.map((item, j) => (
              <li key={j}>{item}</li>
            ))}
          </ul>
        ) : (
          <p key={i}>{b.line}</p>
        ),
      )}
    </div>
  );
}

export function TestResultView({ result, failure }: { result: TestResult | null; failure: string | null }) {
  if (!result) {
    const text = `Test failed: ${failure ?? ''}`;
    return (
      <div className="zdb-error" role="status" data-testid="ai-test-result">
        <span>{text}</span>
        <CopyButton text={text} label="Copy test result" />
      </div>
    );
  }
  return (
    <div className={result.ok ? 'zdb-success' : 'zdb-error'} role="status" data-testid="ai-test-result">
      <div>
        <div data-testid="ai-test-status">{testStatusLine(result)}</div>
        {result.error ? <ErrorText text={result.error} /> : <pre className="zdb-ai-reply">{result.reply || '(empty reply)'}</pre>}
      </div>
      <CopyButton text={testResultText(result)} label="Copy test result" />
    </div>
  );
}
