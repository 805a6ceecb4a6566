// Saves the conversation as a stand-alone HTML page: the desktop save
// dialog in the desktop window, the download stash in a browser.
import { insideDesktopWindow } from '../api/bridge';
import { downloadThroughStash, saveWithDialog } from '../grid/download';
import { buildTranscriptHtml, transcriptFileName } from './render/transcript';

export async function saveTranscript(messageList: HTMLElement, now = new Date()): Promise<void> {
  const html = buildTranscriptHtml(messageList, now);
  const name = transcriptFileName(now);
  if (insideDesktopWindow()) await saveWithDialog(name, html);
  else await downloadThroughStash(name, html);
}
