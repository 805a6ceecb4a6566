// The questions before turning AI off or deleting saved configurations.
import type { ReactNode } from 'react';
import type { SkipFlag } from '../../stores/confirmSkip';

export type Confirming = 'disable' | 'clearProvider' | 'clearAll' | 'reveal' | null;
export type ConfirmedAction = Exclude<Confirming, 'reveal' | null>;

interface Confirmation {
  title: string;
  text?: ReactNode;
  item?: string;
  explanation: string;
  confirmLabel: string;
  skipFlag: SkipFlag;
}

export const CONFIRMS: Record<ConfirmedAction, (name: string) => Confirmation> = {
  disable: (name) => ({
    title: 'Disable AI?',
    text: (
      <>
        Disable <strong>{name}</strong>?
      </>
    ),
    explanation: 'The AI assistant turns off. Saved provider configurations and API keys in the keychain are kept - re-enable later by picking a provider again.',
    confirmLabel: 'Disable',
    skipFlag: 'skipDisableAI',
  }),
  clearProvider: (name) => ({
    title: 'Clear AI settings?',
    item: name,
    explanation: "This provider's saved configuration is removed and its secrets are deleted from the keychain. Other saved providers are kept.",
    confirmLabel: 'Clear',
    skipFlag: 'skipClearProviderAI',
  }),
  clearAll: () => ({
    title: 'Clear all AI settings?',
    item: 'all saved AI providers',
    explanation:
      'Every saved provider configuration is removed and all related secrets are deleted from the keychain. AI panel preferences (Autonomous toggle, max tables) are kept.',
    confirmLabel: 'Clear all',
    skipFlag: 'skipClearAllAI',
  }),
};
