// The "AI" settings section: which provider the assistant uses, its model,
// endpoint and credentials. Typed and revealed secrets live only in the
// configuration's state: typed ones are wiped after a save and when the section
// closes (a switch keeps each provider's typed form), revealed ones also on a
// switch.
import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { useLoad } from '../../ui/useLoad';
import { useAppStore } from '../../stores/app';
import { useConnectionStore } from '../../stores/connection';
import { useLockStore } from '../../stores/lock';
import { ServerModeBox } from '../ServerModeBox';
import { AIConfiguration } from './AIConfiguration';
import { SectionError } from './fields';
import { readAISettings, readRuntimeStatus, type RuntimeStatus } from './rules';
import './ai.css';

export { REVEAL_MS, TEST_RESULT_MS } from './calls';

// Where API keys end up, named after the key store this run uses.
export function introText(keychain: string | null): string {
  const where =
    keychain === 'file' ? 'API keys are stored encrypted, under a key kept in a file in the data folder (ZEVRINDB_KEYCHAIN=file),' : 'API keys are stored in your OS keychain';
  return `Configure an AI provider for AI-assisted features. ${where} and never written to disk in plaintext.`;
}

export function AISection() {
  const standalone = useAppStore((s) => s.standalone);
  const withSession = useConnectionStore((s) => s.session !== null);
  const sessionTag = useConnectionStore((s) => s.session?.connectionTag ?? null);
  const [runtime, setRuntime] = useState<RuntimeStatus>({ enabled: false, provider: '', model: '' });
  const intro = introText(useLockStore((s) => s.keychain));

  // Each load (at first and when the session changes) builds the forms afresh.
  const load = useLoad(() => (withSession ? api.loadAISettings() : api.loadPublicAISettings()).then(readAISettings), [withSession, sessionTag], {
    enabled: standalone,
  });
  const settings = load.data ?? null;
  const loadError = load.error === undefined ? null : errorMessage(load.error, 'Could not load AI settings');
  const { setData } = load;
  const readSettings = useCallback(async () => {
    const view = readAISettings(await (withSession ? api.loadAISettings() : api.loadPublicAISettings()));
    setData(view);
    return view;
  }, [withSession, setData]);

  const refreshRuntime = useCallback(async () => {
    try {
      setRuntime(readRuntimeStatus(await api.aiProviders()));
    } catch {
      setRuntime({ enabled: false, provider: '', model: '' });
    }
  }, []);

  useEffect(() => {
    void refreshRuntime();
  }, [standalone, withSession, sessionTag, refreshRuntime]);

  const active = runtime.enabled ? (
    <p>
      AI is active: {runtime.provider} / {runtime.model}
    </p>
  ) : null;

  if (!standalone) {
    return (
      <ServerModeBox label="AI" text="ZevrinDB is currently running in server mode. ZevrinAI is configured on the Zevrin Gateway.">
        {active}
      </ServerModeBox>
    );
  }
  if (settings && runtime.enabled && !settings.provider) {
    return (
      <section aria-label="AI">
        <h3>AI</h3>
        <p className="zdb-muted">{intro}</p>
        <div className="zdb-info" role="note" data-testid="ai-environment-box">
          <strong>Managed by environment</strong>
          {active}
          <p>
            Configured via environment variables. Update the server's env (e.g.<code>ZEVRINDB_AI_PROVIDER</code> / <code>ZEVRINDB_AI_API_KEY</code>) and restart to change.
          </p>
        </div>
      </section>
    );
  }
  return (
    <section aria-label="AI" data-testid="ai-section">
      <h3>AI</h3>
      <p className="zdb-muted">{intro}</p>
      {loadError ? <SectionError message={loadError} /> : null}
      {settings ? <AIConfiguration key={load.generation} settings={settings} readSettings={readSettings} refreshRuntime={refreshRuntime} /> : null}
    </section>
  );
}
