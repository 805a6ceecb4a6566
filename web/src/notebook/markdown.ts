// Notes rendering: the text is escaped first, so the only markup on the page
// is what these rules add (no links, images or raw HTML).

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Bold, italic and code inside a line of already escaped text.
export function inlineMarkup(escaped: string): string {
  return escaped
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>')
    .replace(/`(.+?)`/g, '<code>$1</code>');
}

export function renderMarkdown(text: string): string {
  let html = escapeHtml(text);
  html = html
    .replace(/^### (.*)$/gm, '<div class="zdb-md-h" style="font-size:14px">$1</div>')
    .replace(/^## (.*)$/gm, '<div class="zdb-md-h" style="font-size:16px">$1</div>')
    .replace(/^# (.*)$/gm, '<div class="zdb-md-h" style="font-size:18px">$1</div>');
  html = inlineMarkup(html);
  html = html.replace(/^- (.*)$/gm, '<div class="zdb-md-li">• $1</div>').replace(/^(\d+)\. (.*)$/gm, '<div class="zdb-md-li">$1. $2</div>');
  // Block lines end their own line; other breaks become <br>.
  return html.replace(/(<\/div>)?\n/g, (_m, closed: string | undefined) => (closed ? closed : '<br>'));
}

const INDENT = '    ';

export interface TextEdit {
  text: string;
  start: number;
  end: number;
}

// Tab and Shift+Tab in a notes text area: four spaces at the cursor, or the
// selection's whole lines indented or outdented.
export function indentText(text: string, start: number, end: number, outdent: boolean): TextEdit {
  if (start === end && !outdent) {
    return { text: text.slice(0, start) + INDENT + text.slice(end), start: start + INDENT.length, end: start + INDENT.length };
  }
  const lineStart = text.lastIndexOf('\n', start - 1) + 1;
  const block = text.slice(lineStart, end);
  const lines = block.split('\n');
  let newStart = start;
  let removedTotal = 0;
  const changed = lines.map((line, i) => {
    if (!outdent) {
      if (i === 0) newStart = start + INDENT.length;
      return INDENT + line;
    }
    const removed = line.length - line.replace(/^ {1,4}/, '').length;
    if (i === 0) newStart = Math.max(lineStart, start - removed);
    removedTotal += removed;
    return line.slice(removed);
  });
  const out = changed.join('\n');
  const newEnd = outdent ? end - removedTotal : end + INDENT.length * lines.length;
  return { text: text.slice(0, lineStart) + out + text.slice(end), start: newStart, end: Math.max(newStart, newEnd) };
}
