// Saved secrets shown on request: they hide again after REVEAL_MS, on Hide, on
// a switch of provider and when the section closes, and the credential editors
// a reveal opened close with them unless the user changed them.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { REVEAL_MS, write } from './calls';
import { awsFromCredentialText, type HeaderRow, type ProviderForm } from './rules';

export interface Revealed {
  apiKey: string | null;
  headers: HeaderRow[] | null;
  // Credential editors the reveal opened, closed again on hide unless changed.
  openedAws: ProviderForm['aws'];
  openedVertex: ProviderForm['vertex'];
}

export function withoutRevealed(form: ProviderForm, shown: Revealed | null): ProviderForm {
  if (!shown) return form;
  return {
    ...form,
    aws: shown.openedAws && form.aws === shown.openedAws ? null : form.aws,
    vertex: shown.openedVertex && form.vertex === shown.openedVertex ? null : form.vertex,
  };
}

export function useReveal(setForm: Dispatch<SetStateAction<ProviderForm>>, selected: string, fail: (text: string) => void) {
  const [revealed, setRevealed] = useState<Revealed | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const revealedRef = useRef(revealed);
  revealedRef.current = revealed;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const mounted = useRef(true);

  // The reveal timer must not outlive the section.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const hide = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const shown = revealedRef.current;
    if (shown) setForm((f) => withoutRevealed(f, shown));
    setRevealed(null);
  }, [setForm]);

  // Forgets what is shown without touching the form (it is being replaced).
  const forget = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setRevealed(null);
  };

  const reveal = async () => {
    const id = selected;
    try {
      const answer = await write(() => api.revealAISecrets(id));
      // A section closed or moved on meanwhile shows nothing.
      if (!mounted.current || id !== selectedRef.current) return;
      const apiKey = answer?.api_key ?? null;
      const credentials = answer?.credentials ?? null;
      const headers = answer?.custom_headers?.map((h) => ({ key: h.key ?? '', value: h.value ?? '' })) ?? null;
      let openedAws: ProviderForm['aws'] = null;
      let openedVertex: ProviderForm['vertex'] = null;
      if (id === 'aws-bedrock' && (apiKey ?? credentials)) openedAws = awsFromCredentialText((apiKey ?? credentials) as string);
      if (id === 'vertex-ai') {
        if (credentials) openedVertex = { tab: 'json', apiKey: '', json: credentials };
        else if (apiKey) openedVertex = { tab: 'apikey', apiKey, json: '' };
      }
      if (openedAws || openedVertex) setForm((f) => ({ ...f, aws: openedAws ?? f.aws, vertex: openedVertex ?? f.vertex }));
      setRevealed({ apiKey, headers, openedAws, openedVertex });
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(hide, REVEAL_MS);
    } catch (err) {
      fail(errorMessage(err, 'Could not reveal the key'));
    }
  };

  return { revealed, revealedRef, hide, forget, reveal };
}
