import { useEffect, useRef, useState, type JSX } from 'react';
import { copyText } from '../../grid/clipboard';
import { highlightCode } from './highlight';

const COPIED_MS = 2000;

export function CodeBlock({ code, lang, dark }: { code: string; lang: string; dark: boolean }): JSX.Element {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    if (!(await copyText(code))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  // The colouring escapes the code before adding its spans, so this is the
  // only HTML that model text reaches.
  const html = highlightCode(code, lang, dark);
  return (
    <div className="zdb-ai-code">
      <div className="zdb-ai-code-header">
        <span className="zdb-ai-code-lang">{lang}</span>
        <button type="button" className="zdb-ai-code-copy" onClick={copy} data-transcript-skip="">
          {copied ? 'Copied!' : 'Copy'}
        </button>
      </div>
      {html === null ? (
        <pre>
          <code>{code}</code>
        </pre>
      ) : (
        <pre>
          <code dangerouslySetInnerHTML={{ __html: html }} />
        </pre>
      )}
    </div>
  );
}
