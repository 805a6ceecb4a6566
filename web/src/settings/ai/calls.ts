// The AI section's writes to the program, the event that tells the rest of the
// page a change landed, and the section's timings.
import { api } from '../../api/operations';
import { AI_CHANGED_EVENT } from '../../ai/queryContext';
import { withAppAccess } from '../withAppAccess';
import type { ActivationCalls } from './rules';

export const REVEAL_MS = 30_000;
export const TEST_RESULT_MS = 20_000;
export const DEBOUNCE_MS = 500;
export const FLASH_MS = 3000;

// Each write carries a freshly minted approval token (the operation mints it).
export const write = withAppAccess;

export const calls: ActivationCalls = {
  activate: (provider) => write(() => api.saveAISettings({ provider, activate_only: true })),
  reload: () => write(() => api.reloadAI()),
};

export function announceChange() {
  window.dispatchEvent(new Event(AI_CHANGED_EVENT));
}
