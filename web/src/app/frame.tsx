// The frame of the full-page screens: the logo and the centred page.
import type { ReactNode } from 'react';

export function Logo() {
  return (
    <h1 className="zdb-logo">
      <img src="/favicon.svg" alt="" width={28} height={28} />
      ZevrinDB
    </h1>
  );
}

export function Centered({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <main className="zdb-centered" data-testid={testId}>
      {children}
    </main>
  );
}
