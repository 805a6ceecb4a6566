// What of the stored settings could not be read and was left out (the program
// keeps the original text and a copy of the file): said once per text, until
// the user dismisses it.
import { create } from 'zustand';

interface StorageNoticeState {
  text: string | null;
  dismissed: string | null;
  show(text: string | null): void;
  dismiss(): void;
}

export const useStorageNotice = create<StorageNoticeState>()((set, get) => ({
  text: null,
  dismissed: null,
  show: (text) => set({ text }),
  dismiss: () => set({ dismissed: get().text }),
}));

// The settings answer's notice, if it carries one.
export function readStorageNotice(settings: unknown): string | null {
  const value = settings && typeof settings === 'object' ? (settings as { storage_notice?: unknown }).storage_notice : undefined;
  return typeof value === 'string' && value.trim() ? value : null;
}

export function StorageNotice() {
  const { text, dismissed, dismiss } = useStorageNotice();
  if (!text || text === dismissed) return null;
  return (
    <div className="zdb-banner-warning zdb-storage-notice" role="alert" data-testid="storage-notice">
      <span>{text}</span>
      <button type="button" onClick={dismiss}>
        Dismiss
      </button>
    </div>
  );
}
