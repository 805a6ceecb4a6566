// Saving a text file: the desktop save dialog, or the server's download stash.
import { request } from '../api/client';
import { apiPath } from '../api/path';
import { errorMessage } from '../api/errors';
import { shellBridge } from '../api/bridge';

// UTC time for export file names: 2024-05-01T12-30-00.
export function exportStamp(now = new Date()): string {
  return now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
}

export async function downloadThroughStash(filename: string, content: string): Promise<void> {
  let answer: unknown;
  try {
    // The stash answers {"id": …} without the "data" envelope.
    answer = await request<unknown>('/download', { method: 'POST', body: { filename, content }, whole: true });
  } catch (err) {
    const status = (err as { status?: number }).status;
    if (typeof status === 'number' && status > 0) throw new Error(`Download request failed (${status})`, { cause: err });
    throw new Error(`Download request failed: ${errorMessage(err, 'network error')}`, { cause: err });
  }
  const id = answer && typeof answer === 'object' ? (answer as { id?: unknown }).id : undefined;
  if (typeof id !== 'string' || !id) throw new Error('Download request returned no id');
  await downloadStashed(id, filename);
}

// Hands a parked file of the download stash to the browser as a download.
export async function downloadStashed(id: string, filename: string): Promise<void> {
  const href = `/api${apiPath`/download/${id}`}`;
  // The navigation below cannot report a refusal (the browser just cancels
  // it), so the page asks first, as the navigation will: the cookie only.
  let probe: Response;
  try {
    probe = await fetch(href, { method: 'HEAD', credentials: 'same-origin' });
  } catch (err) {
    throw new Error(`Download request failed: ${errorMessage(err, 'network error')}`, { cause: err });
  }
  if (!probe.ok) throw new Error(`Download request failed (${probe.status})`);
  const link = document.createElement('a');
  link.href = href;
  link.download = filename;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// The desktop dialog; null when cancelled or outside the desktop program.
export async function saveWithDialog(filename: string, content: string, defaultPath?: string): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  const ext = filename.includes('.') ? filename.slice(filename.lastIndexOf('.') + 1) : 'txt';
  const path = await bridge.invoke('save_file_dialog', {
    defaultPath: defaultPath ?? filename,
    filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
  });
  if (typeof path !== 'string' || !path) return null;
  await bridge.invoke('write_text_file', { path, contents: content });
  return path;
}
