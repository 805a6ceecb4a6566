// The ZevrinAI panel's header (socket status, provider pill, save and the
// caller's buttons) and what the panel shows while AI is not enabled.
import type { ReactNode } from 'react';
import { Download, Sparkles } from 'lucide-react';
import { platformKeyHint } from '../stores/shortcuts';
import { Glyph, Icon } from '../ui/icons';
import type { ConnectionState } from './chatSocket';

const STATUS: Record<ConnectionState, { name: string; color: string }> = {
  connected: { name: 'Connected', color: 'var(--zdb-success)' },
  connecting: { name: 'Connecting', color: 'var(--zdb-warning)' },
  reconnecting: { name: 'Reconnecting', color: 'var(--zdb-warning)' },
  disconnected: { name: 'Disconnected', color: 'var(--zdb-danger)' },
};

export interface Provider {
  displayName: string;
  model: string | null;
}

export const openAiSettings = () => window.dispatchEvent(new CustomEvent('zevrindb-open-settings', { detail: { section: 'ai' } }));

function Logo() {
  return (
    <span className="zdb-ai-logo">
      <Icon icon={Sparkles} /> ZevrinAI
    </span>
  );
}

export function NotEnabled({ hasSecretStore }: { hasSecretStore: boolean }) {
  if (hasSecretStore) {
    return (
      <div className="zdb-ai-off" data-testid="ai-not-enabled">
        <p>
          No AI provider is configured. Open <strong>Settings</strong> to set up your provider and API key.
        </p>
        <button type="button" className="zdb-primary" onClick={openAiSettings}>
          Open Settings
        </button>
        <p className="zdb-muted">
          Or press <kbd>{platformKeyHint('⌘,', 'Ctrl+,')}</kbd> to open Settings.
        </p>
      </div>
    );
  }
  return (
    <div className="zdb-ai-off" data-testid="ai-not-enabled">
      <h3>ZevrinAI</h3>
      <p>ZevrinAI is an AI assistant for ZevrinDB that helps you explore your data, write SQL, and triage performance issues using natural language.</p>
      <p className="zdb-muted">ZevrinAI is not enabled for this session. Contact your Zevrin administrator to enable ZevrinAI on the Zevrin Gateway.</p>
    </div>
  );
}

interface HeaderProps {
  enabled: boolean;
  provider: Provider | null;
  connectionState: ConnectionState;
  canSave: boolean;
  onSave(): void;
  buttons?: ReactNode;
}

export function ChatHeader({ enabled, provider, connectionState, canSave, onSave, buttons }: HeaderProps) {
  const status = STATUS[connectionState];
  return (
    <header className="zdb-row zdb-ai-header">
      {enabled ? (
        <span
          className="zdb-dot"
          role="img"
          aria-label={status.name}
          title={status.name}
          data-testid="ai-status"
          data-state={connectionState}
          style={{ background: status.color }}
        />
      ) : null}
      <Logo />
      {enabled && provider ? (
        <button
          type="button"
          className="zdb-ai-pill"
          title={`Model: ${provider.model ?? 'not set'}\nClick to open AI settings`}
          aria-label={`${provider.displayName}, model ${provider.model ?? 'not set'}. Open AI settings`}
          onClick={openAiSettings}
        >
          <Icon icon={Sparkles} size={12} /> {provider.displayName}
        </button>
      ) : null}
      <span className="zdb-spacer" />
      {enabled ? (
        <button type="button" title="Save conversation as HTML" disabled={!canSave} onClick={onSave}>
          <Glyph icon={Download} text="⤓" />
        </button>
      ) : null}
      {buttons}
    </header>
  );
}
