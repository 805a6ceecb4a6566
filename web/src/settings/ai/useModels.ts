// The model lists the section reads as the user types: the models a custom
// endpoint reports, and Bedrock's text models of the chosen region. Both wait
// DEBOUNCE_MS after the last change, and an answer overtaken by a later read
// is dropped.
import { useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import type { AIModelsAnswer, BedrockModelsAnswer } from '../../api/types';
import { DEBOUNCE_MS, write } from './calls';
import { awsCredentialText, awsEditing, DEFAULT_AWS, type ProviderForm } from './rules';

export interface Discovery {
  models: string[];
  state: 'idle' | 'loading' | 'failed' | 'empty' | 'done';
}

export interface BedrockModels {
  models: { id: string; provider: string }[];
  state: 'idle' | 'loading' | 'failed' | 'empty' | 'done' | 'no-region';
  region: string;
  error: string;
}

function readBedrockModels(answer: BedrockModelsAnswer | undefined): { id: string; provider: string }[] {
  return (answer?.models ?? []).map((m) => ({ id: m.id, provider: m.provider ?? '' }));
}

function readModelIds(answer: AIModelsAnswer | undefined): string[] {
  return answer?.models ?? [];
}

const NO_DISCOVERY: Discovery = { models: [], state: 'idle' };
const NO_BEDROCK: BedrockModels = { models: [], state: 'idle', region: '', error: '' };

export function useCustomModels(selected: string, form: ProviderForm, setForm: Dispatch<SetStateAction<ProviderForm>>) {
  const [discovery, setDiscovery] = useState<Discovery>(NO_DISCOVERY);
  const seq = useRef(0);
  const [retries, setRetries] = useState(0);

  useEffect(() => {
    const baseUrl = form.baseUrl.trim();
    if (selected !== 'custom' || !baseUrl) {
      seq.current++;
      setDiscovery(NO_DISCOVERY);
      return;
    }
    const mine = ++seq.current;
    const apiKey = form.apiKey.trim();
    const keyless = form.keyless;
    const timer = setTimeout(() => {
      setDiscovery((d) => ({ ...d, state: 'loading' }));
      const body: { provider: string; base_url: string; api_key?: string; keyless: boolean } = { provider: 'custom', base_url: baseUrl, keyless };
      if (apiKey) body.api_key = apiKey;
      write(() => api.discoverAIModels(body)).then(
        (answer) => {
          if (mine !== seq.current) return;
          const models = readModelIds(answer);
          setDiscovery({ models, state: models.length ? 'done' : 'empty' });
          if (models.length) setForm((f) => (f.model.trim() ? f : { ...f, model: models[0] }));
        },
        () => {
          if (mine === seq.current) setDiscovery({ models: [], state: 'failed' });
        },
      );
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [selected, form.baseUrl, form.apiKey, form.keyless, retries, setForm]);

  return { discovery, reset: () => setDiscovery(NO_DISCOVERY), retry: () => setRetries((n) => n + 1) };
}

export function useBedrockModels(selected: string, region: string, formRef: RefObject<ProviderForm>) {
  const [bedrock, setBedrock] = useState<BedrockModels>(NO_BEDROCK);
  const seq = useRef(0);
  const [retries, setRetries] = useState(0);

  useEffect(() => {
    if (selected !== 'aws-bedrock') return;
    const trimmed = region.trim();
    const mine = ++seq.current;
    const timer = setTimeout(() => {
      if (!trimmed) {
        setBedrock({ models: [], state: 'no-region', region: trimmed, error: '' });
        return;
      }
      setBedrock((b) => ({ ...b, state: 'loading', region: trimmed }));
      const current = formRef.current;
      const credentials = awsEditing(current) ? awsCredentialText(current.aws ?? DEFAULT_AWS, 'probe') : undefined;
      write(() => api.listBedrockModels(trimmed, credentials)).then(
        (answer) => {
          if (mine !== seq.current) return;
          const models = readBedrockModels(answer);
          setBedrock({ models, state: models.length ? 'done' : 'empty', region: trimmed, error: '' });
        },
        (err) => {
          if (mine === seq.current) setBedrock({ models: [], state: 'failed', region: trimmed, error: errorMessage(err, 'Could not load models from AWS') });
        },
      );
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [selected, region, retries, formRef]);

  return { bedrock, reset: () => setBedrock(NO_BEDROCK), retry: () => setRetries((n) => n + 1) };
}
