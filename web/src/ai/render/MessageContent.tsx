import { Fragment, memo, type JSX, type ReactNode } from 'react';
import { useThemeStore } from '../../stores/theme';
import { ChartBlock } from './ChartBlock';
import { CodeBlock } from './CodeBlock';
import { parseChart } from './chart';
import { guessLanguage } from './highlight';
import { parseBlocks, parseInline, splitSegments, type Block, type Inline } from './parse';
import { visibleStreamingText } from './streaming';
import './render.css';

// Each streamed chunk renders the whole reply again; finished code blocks and
// charts keep their output while their source is unchanged.
const StableCode = memo(CodeBlock);
const StableChart = memo(ChartBlock, (a, b) => a.source === b.source && a.dark === b.dark);

const HEADING_SIZES = { 1: 1.3, 2: 1.15, 3: 1.05, 4: 0.95 } as const;

function InlineText({ text }: { text: string }): JSX.Element {
  return <>{parseInline(text).map(renderInline)}</>;
}

function renderInline(node: Inline, key: number): ReactNode {
  switch (node.kind) {
    case 'text':
      return <Fragment key={key}>{node.text}</Fragment>;
    case 'code':
      return <code key={key}>{node.text}</code>;
    case 'bold':
      return <strong key={key}>{node.children.map(renderInline)}</strong>;
    case 'italic':
      return <em key={key}>{node.children.map(renderInline)}</em>;
  }
}

function renderBlock(block: Block, key: number): ReactNode {
  switch (block.kind) {
    case 'heading':
      return (
        <div key={key} className="zdb-ai-h" role="heading" aria-level={block.level} style={{ fontSize: `${HEADING_SIZES[block.level]}em` }}>
          <InlineText text={block.text} />
        </div>
      );
    case 'numbered':
      return (
        <ol key={key} start={block.start}>
          {block.items.map((item, i) => (
            <li key={i}>
              <InlineText text={item.text} />
              {item.bullets.length > 0 && (
                <ul>
                  {item.bullets.map((b, j) => (
                    <li key={j}>
                      <InlineText text={b} />
                    </li>
                  ))}
                </ul>
              )}
            </li>
          ))}
        </ol>
      );
    case 'bullets':
      return (
        <ul key={key}>
          {block.items.map((item, i) => (
            <li key={i} className={item.nested ? 'zdb-ai-nested' : undefined}>
              <InlineText text={item.text} />
            </li>
          ))}
        </ul>
      );
    case 'table': {
      // Rows may have more cells than the header; none is dropped.
      const columns = Math.max(block.header.length, ...block.rows.map((r) => r.length));
      const cells = (row: string[]) => Array.from({ length: columns }, (_v, c) => row[c] ?? '');
      return (
        <div key={key} className="zdb-ai-table">
          <table>
            <thead>
              <tr>
                {cells(block.header).map((cell, i) => (
                  <th key={i}>
                    <InlineText text={cell} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r}>
                  {cells(row).map((cell, c) => (
                    <td key={c}>
                      <InlineText text={cell} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case 'gap':
      return <div key={key} className="zdb-ai-gap" />;
    case 'paragraph':
      return (
        <p key={key}>
          <InlineText text={block.text} />
        </p>
      );
  }
}

// An assistant reply: text blocks, coloured code blocks and charts. Model
// text reaches the page as text nodes; the only HTML is the escaped colouring.
export function MessageContent(props: { content: string; streaming?: boolean }): JSX.Element {
  const dark = useThemeStore((s) => s.isDark());
  const { text, generating } = props.streaming ? visibleStreamingText(props.content) : { text: props.content, generating: false };
  return (
    <div className="zdb-ai-md">
      {splitSegments(text).map((segment, i) => {
        if (segment.kind === 'text') return <Fragment key={i}>{parseBlocks(segment.text).map(renderBlock)}</Fragment>;
        const lang = segment.lang.toLowerCase();
        if (lang === 'chart' || lang === 'json') {
          const chart = parseChart(segment.code);
          if (chart) return <StableChart key={i} source={segment.code} chart={chart} dark={dark} />;
        }
        return <StableCode key={i} code={segment.code} lang={segment.lang || guessLanguage(segment.code)} dark={dark} />;
      })}
      {generating && (
        <p className="zdb-ai-generating">
          <em>Generating...</em>
        </p>
      )}
    </div>
  );
}
