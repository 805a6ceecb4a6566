import type { ReactNode } from 'react';

// What a section shows in server mode, where the gateway decides.
export function ServerModeBox({ label, text, children }: { label: string; text: string; children?: ReactNode }) {
  return (
    <section aria-label={label}>
      <h3>{label}</h3>
      <div className="zdb-info" role="note" data-testid="server-mode-box">
        <strong>Server Mode</strong>
        <p>{text}</p>
        {children}
      </div>
    </section>
  );
}
