import type { JSX } from 'react';
import { visibleStreamingText } from './streaming';

export function MessageContent(props: { content: string; streaming?: boolean }): JSX.Element {
  const { text, generating } = props.streaming ? visibleStreamingText(props.content) : { text: props.content, generating: false };
  return (
    <div className="zdb-ai-md">
      <div style={{ whiteSpace: 'pre-wrap' }}>{text}</div>
      {generating && <em className="zdb-ai-generating">Generating...</em>}
    </div>
  );
}
