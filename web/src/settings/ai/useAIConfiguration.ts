// The state behind the AI configuration form: one form per provider (the
// shown one live, the others parked), the test result, the model lists, the
// revealed secrets, and the actions that save, activate, test and clear.
// Typed secrets live only here: a save and the section's end wipe them.
import { useRef, useState } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { GATEWAY_ID, providerInfo } from './catalog';
import { announceChange, calls, write } from './calls';
import { activateWithRollBack, emptyForm, reloadOrRollBack, saveBody, saveProblem, savedForms, withoutSecrets } from './rules';
import type { AISettingsView, ProviderForm } from './rules';
import { useConfirmedChanges } from './useConfirmedChanges';
import { useMessage } from './useMessage';
import { useProviderTest, type Busy } from './useProviderTest';
import { useBedrockModels, useCustomModels } from './useModels';
import { useReveal, withoutRevealed } from './useReveal';

export function useAIConfiguration(settings: AISettingsView, readSettings: () => Promise<AISettingsView>, refreshRuntime: () => Promise<void>) {
  // Form states of the providers not shown; the shown one is `form`.
  const forms = useRef<Record<string, ProviderForm>>(savedForms(settings));
  const [selected, setSelected] = useState<string>(settings.provider ?? '');
  const [form, setForm] = useState<ProviderForm>(() => forms.current[settings.provider ?? ''] ?? emptyForm(settings.provider ?? ''));
  const [busy, setBusy] = useState<Busy>(null);
  const [lastSaveFailed, setLastSaveFailed] = useState(false);
  const { message, setMessage, flash, fail } = useMessage();
  const reveal = useReveal(setForm, selected, fail);
  const custom = useCustomModels(selected, form, setForm);
  const formRef = useRef(form);
  formRef.current = form;
  const bedrock = useBedrockModels(selected, form.region, formRef);
  const test = useProviderTest(selected, form, setBusy);

  const change = (patch: Partial<ProviderForm>) => setForm((f) => ({ ...f, ...patch }));

  const showProvider = (id: string, next?: Record<string, ProviderForm>) => {
    reveal.forget();
    setMessage(null);
    test.clear();
    custom.reset();
    bedrock.reset();
    if (next) forms.current = next;
    const known = id && id !== GATEWAY_ID ? forms.current[id] : undefined;
    setForm(known ?? emptyForm(id === GATEWAY_ID ? '' : id));
    setSelected(id);
  };

  const switchTo = (id: string) => {
    if (id === selected) return;
    if (selected && selected !== GATEWAY_ID) forms.current[selected] = withoutRevealed(formRef.current, reveal.revealedRef.current);
    showProvider(id);
  };

  // Reads the settings again and rebuilds every form from what is stored.
  const reloadForms = async (keep: string) => {
    const view = await readSettings();
    showProvider(keep, savedForms(view));
    return view;
  };

  const { confirming, setConfirming, confirmed, ask } = useConfirmedChanges({ selected, readSettings, refreshRuntime, reloadForms, showProvider, setBusy, fail, flash });

  const save = async () => {
    if (!providerInfo(selected)) return;
    const problem = saveProblem(selected, form);
    if (problem) {
      fail(problem);
      return;
    }
    setBusy('save');
    setMessage(null);
    const previous = settings.provider;
    try {
      await write(() => api.saveAISettings(saveBody(selected, form)));
    } catch (err) {
      setBusy(null);
      setLastSaveFailed(true);
      fail(errorMessage(err, 'Failed to save'), true);
      return;
    }
    const problemAfter = await reloadOrRollBack(calls, previous);
    try {
      await reloadForms(selected);
    } catch {
      // the form stays as it is; its secrets are wiped below
      setForm((f) => withoutSecrets({ ...f, apiKeyCleared: false, aws: null, vertex: null, headersOpen: false, headersReset: false, headersEdited: false }));
    }
    await refreshRuntime();
    setBusy(null);
    announceChange();
    if (problemAfter) {
      setLastSaveFailed(true);
      fail(problemAfter, true);
      return;
    }
    setLastSaveFailed(false);
    flash('Saved & activated!');
  };

  const activateSaved = async (id: string) => {
    switchTo(id);
    if (id === settings.provider) return;
    setBusy('other');
    const problem = await activateWithRollBack(calls, id, settings.provider);
    try {
      await reloadForms(id);
    } catch {
      // keep what is shown
    }
    await refreshRuntime();
    setBusy(null);
    if (problem) {
      fail(problem, true);
      return;
    }
    announceChange();
    flash('Saved & activated!');
  };

  const showSecrets = async () => {
    setConfirming(null);
    await reveal.reveal();
  };

  return {
    selected,
    form,
    busy,
    lastSaveFailed,
    confirming,
    setConfirming,
    test: test.test,
    message,
    revealed: reveal.revealed,
    hideRevealed: reveal.hide,
    discovery: custom.discovery,
    retryDiscovery: custom.retry,
    bedrock: bedrock.bedrock,
    retryBedrock: bedrock.retry,
    change,
    switchTo,
    save,
    activateSaved,
    runTest: test.run,
    ask,
    confirmed,
    showSecrets,
  };
}
