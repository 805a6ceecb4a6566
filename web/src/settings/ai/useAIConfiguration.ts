// The state behind the AI configuration form: one form per provider (the
// shown one live, the others parked), the test result, the model lists, the
// revealed secrets, and the actions that save, activate, test and clear.
// Typed secrets live only here: a save and the section's end wipe them.
import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { GATEWAY_ID, providerInfo } from './catalog';
import { announceChange, calls, TEST_RESULT_MS, write } from './calls';
import { CONFIRMS, type ConfirmedAction, type Confirming } from './confirms';
import { activateWithRollBack, emptyForm, formFromSaved, readTestResult, reloadOrRollBack, saveBody, saveProblem, testBody, testIdentity, withoutSecrets } from './rules';
import type { AISettingsView, ProviderForm, TestResult } from './rules';
import { useMessage } from './useMessage';
import { useBedrockModels, useCustomModels } from './useModels';
import { useReveal, withoutRevealed } from './useReveal';

interface TestState {
  identity: string;
  result: TestResult | null;
  failure: string | null;
}

export function savedForms(view: AISettingsView): Record<string, ProviderForm> {
  const forms: Record<string, ProviderForm> = {};
  for (const [id, saved] of Object.entries(view.providers)) forms[id] = formFromSaved(id, saved);
  return forms;
}

export function useAIConfiguration(settings: AISettingsView, readSettings: () => Promise<AISettingsView>, refreshRuntime: () => Promise<void>) {
  // Form states of the providers not shown; the shown one is `form`.
  const forms = useRef<Record<string, ProviderForm>>(savedForms(settings));
  const [selected, setSelected] = useState<string>(settings.provider ?? '');
  const [form, setForm] = useState<ProviderForm>(() => forms.current[settings.provider ?? ''] ?? emptyForm(settings.provider ?? ''));
  const [busy, setBusy] = useState<'save' | 'test' | 'other' | null>(null);
  const [lastSaveFailed, setLastSaveFailed] = useState(false);
  const [confirming, setConfirming] = useState<Confirming>(null);
  const [test, setTest] = useState<TestState | null>(null);
  const skip = useConfirmSkipStore();
  const { message, setMessage, flash, fail } = useMessage();
  const reveal = useReveal(setForm, selected, fail);
  const custom = useCustomModels(selected, form, setForm);
  const formRef = useRef(form);
  formRef.current = form;
  const bedrock = useBedrockModels(selected, form.region, formRef);
  const identity = testIdentity(selected, form);
  const identityRef = useRef(identity);
  identityRef.current = identity;

  const change = (patch: Partial<ProviderForm>) => setForm((f) => ({ ...f, ...patch }));

  const showProvider = (id: string, next?: Record<string, ProviderForm>) => {
    reveal.forget();
    setMessage(null);
    setTest(null);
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

  // The test result belongs to the values it was made with, for a while.
  useEffect(() => {
    if (test && test.identity !== identity) setTest(null);
  }, [identity, test]);

  useEffect(() => {
    if (!test) return;
    const timer = setTimeout(() => setTest(null), TEST_RESULT_MS);
    return () => clearTimeout(timer);
  }, [test]);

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

  const runTest = async () => {
    const asked = identityRef.current;
    setBusy('test');
    setTest(null);
    try {
      const result = readTestResult(await write(() => api.testAIConnection(testBody(selected, form))));
      if (identityRef.current === asked) setTest({ identity: asked, result, failure: null });
    } catch (err) {
      if (identityRef.current === asked) setTest({ identity: asked, result: null, failure: errorMessage(err, 'Request failed') });
    } finally {
      setBusy(null);
    }
  };

  // A confirmed change: once it is made, the runtime status is read again and
  // the app told; a failure shows its text.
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

  // Runs a change at once when its question was turned off, else asks first.
  const ask = (what: ConfirmedAction) => {
    if (skip[CONFIRMS[what]('').skipFlag]) void confirmed[what]();
    else setConfirming(what);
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
    test,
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
    runTest,
    ask,
    confirmed,
    showSecrets,
  };
}
