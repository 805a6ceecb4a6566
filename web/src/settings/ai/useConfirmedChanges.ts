// The changes the AI section asks about first (disable AI, clear a provider,
// clear everything): the question, and the change once confirmed or when its
// question was turned off.
import { useState, type Dispatch, type SetStateAction } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { announceChange, write } from './calls';
import { CONFIRMS, type ConfirmedAction, type Confirming } from './confirms';
import { savedForms, type AISettingsView, type ProviderForm } from './rules';
import type { Busy } from './useProviderTest';

interface Seams {
  selected: string;
  readSettings(): Promise<AISettingsView>;
  refreshRuntime(): Promise<void>;
  reloadForms(keep: string): Promise<AISettingsView>;
  showProvider(id: string, next?: Record<string, ProviderForm>): void;
  setBusy: Dispatch<SetStateAction<Busy>>;
  fail(text: string, copy?: boolean): void;
  flash(text: string): void;
}

export function useConfirmedChanges({ selected, readSettings, refreshRuntime, reloadForms, showProvider, setBusy, fail, flash }: Seams) {
  const [confirming, setConfirming] = useState<Confirming>(null);
  const skip = useConfirmSkipStore();

  // Once a change is made, the runtime status is read again and the app told;
  // a failure shows its text.
  const confirmedChange = async (change: () => Promise<void>, done?: () => void) => {
    setConfirming(null);
    setBusy('other');
    try {
      await change();
      await refreshRuntime();
      announceChange();
      done?.();
    } catch (err) {
      fail(errorMessage(err, 'Failed to save'), true);
    } finally {
      setBusy(null);
    }
  };

  const confirmed: Record<ConfirmedAction, () => Promise<void>> = {
    disable: () =>
      confirmedChange(
        async () => {
          await write(() => api.disableAI());
          await reloadForms('');
        },
        () => flash('Saved'),
      ),
    clearProvider: () => {
      const id = selected;
      return confirmedChange(async () => {
        await write(() => api.clearAIProviderSettings(id));
        const next = savedForms(await readSettings());
        delete next[id];
        showProvider(id, next);
      });
    },
    clearAll: () =>
      confirmedChange(async () => {
        await write(() => api.clearAllAISettings());
        await readSettings();
        showProvider('', {});
      }),
  };

  const ask = (what: ConfirmedAction) => {
    if (skip[CONFIRMS[what]('').skipFlag]) void confirmed[what]();
    else setConfirming(what);
  };

  return { confirming, setConfirming, confirmed, ask };
}
