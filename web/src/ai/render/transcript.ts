import { exportStamp } from '../../grid/download';

export function transcriptFileName(now: Date = new Date()): string {
  return `zevrinai-chat-${exportStamp(now)}.html`;
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

export function buildTranscriptHtml(messageList: HTMLElement, now: Date = new Date()): string {
  const copy = messageList.cloneNode(true) as HTMLElement;
  copy.querySelectorAll('[data-transcript-skip]').forEach((el) => el.remove());
  copy.querySelectorAll('script').forEach((el) => el.remove());
  const when = escapeText(now.toLocaleString());
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>ZevrinAI conversation — ${when}</title></head>
<body><h1>ZevrinAI conversation</h1><p>Exported ${when} from ZevrinDB</p>${copy.outerHTML}</body></html>
`;
}
