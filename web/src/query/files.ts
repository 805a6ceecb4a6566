// Opening and saving sheets as .sql files.
import { shellBridge } from '../api/bridge';
import { errorMessage } from '../api/errors';
import { downloadThroughStash } from '../grid/download';

export function fileNameFromTitle(title: string): string {
  const base = title
    .replace(/\.[^.]*$/, '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/['’]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `${base || 'untitled'}.sql`;
}

export function statementCount(content: string): number {
  return Math.max(1, content.split(/;[ \t]*\r?\n/).filter((p) => p.trim()).length);
}

export const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export interface OpenedFile {
  name: string;
  content: string;
  path?: string;
  handle?: unknown;
}

export async function openWithDialog(): Promise<OpenedFile | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  try {
    const path = await bridge.invoke('open_file_dialog', { filters: [{ name: 'SQL', extensions: ['sql'] }] });
    const chosen = Array.isArray(path) ? path[0] : path;
    if (typeof chosen !== 'string' || !chosen) return null;
    const content = await bridge.invoke('read_text_file', { path: chosen });
    return { name: baseName(chosen), content: typeof content === 'string' ? content : String(content ?? ''), path: chosen };
  } catch (err) {
    throw new Error(`Open failed: ${errorMessage(err, 'unknown error')}`, { cause: err });
  }
}

// The browser picker: a hidden file input; cancelling yields nothing.
export function openWithInput(): Promise<OpenedFile | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.sql,text/plain';
    input.style.display = 'none';
    input.dataset.testid = 'sql-file-input';
    let settled = false;
    const done = (file: OpenedFile | null) => {
      if (settled) return;
      settled = true;
      window.removeEventListener('focus', onFocus);
      input.remove();
      resolve(file);
    };
    const onFocus = () => setTimeout(() => (input.files?.length ? undefined : done(null)), 300);
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) return done(null);
      file.text().then(
        (content) => done({ name: file.name, content }),
        () => done(null),
      );
    });
    document.body.appendChild(input);
    window.addEventListener('focus', onFocus);
    input.click();
  });
}

export async function saveToPath(path: string, content: string): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) throw new Error('Save failed: no desktop window');
  try {
    await bridge.invoke('write_text_file', { path, contents: content });
  } catch (err) {
    throw new Error(`Save failed: ${errorMessage(err, 'unknown error')}`, { cause: err });
  }
}

export async function saveAsWithDialog(proposed: string, content: string): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  try {
    const path = await bridge.invoke('save_file_dialog', { defaultPath: proposed, filters: [{ name: 'SQL', extensions: ['sql'] }] });
    if (typeof path !== 'string' || !path) return null;
    await bridge.invoke('write_text_file', { path, contents: content });
    return path;
  } catch (err) {
    throw new Error(`Save failed: ${errorMessage(err, 'unknown error')}`, { cause: err });
  }
}

export async function downloadSql(title: string, content: string): Promise<string> {
  const name = title.toLowerCase().endsWith('.sql') ? title : `${title}.sql`;
  try {
    await downloadThroughStash(name, content);
  } catch (err) {
    throw new Error(`Save failed: ${errorMessage(err, 'unknown error')}`, { cause: err });
  }
  return name;
}
