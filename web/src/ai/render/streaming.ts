const FENCE = '```';

// While an answer streams, an open code fence would show half a block; the
// text from the last fence on is held back until the fence closes.
export function visibleStreamingText(content: string): { text: string; generating: boolean } {
  let count = 0;
  let last = -1;
  for (let i = content.indexOf(FENCE); i !== -1; i = content.indexOf(FENCE, i + FENCE.length)) {
    count++;
    last = i;
  }
  if (count % 2 === 0) return { text: content, generating: false };
  return { text: content.slice(0, last) + '\n\n', generating: true };
}
