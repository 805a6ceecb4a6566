// The query toolbar's "⇉" button: the dialog, then the run with the password
// prompt for saved connections that ask for one.
import { useState } from 'react';
import { usePasswordPrompt } from '../connect-page/PasswordPrompt';
import { BroadcastDialog } from './BroadcastDialog';
import { runBroadcast } from './running';

export function BroadcastButton({ statement }: { statement(): string }) {
  const [sql, setSql] = useState<string | null>(null);
  const { prompt, requestPassword } = usePasswordPrompt();
  return (
    <>
      <button type="button" title="Broadcast to multiple connections" aria-label="Broadcast" onClick={() => setSql(statement())}>
        ⇉
      </button>
      {sql !== null ? (
        <BroadcastDialog
          sql={sql}
          onClose={() => setSql(null)}
          onRun={(choice) => {
            setSql(null);
            void runBroadcast({ sql, openIds: choice.openIds, saved: choice.saved, requestPassword });
          }}
        />
      ) : null}
      {prompt}
    </>
  );
}
