// What the request procedure needs to know about the page's session, and
// what it may ask of it. The stores register these at start, so the client
// reads them without importing the stores that use it.

export interface SessionFacts {
  // The program runs standalone (several connections, the app session).
  standalone(): boolean;
  desktopApp(): boolean;
  pamMode(): boolean;
  locked(): boolean;
  // A factory reset is under way: a locked answer does not lock the page.
  resetting(): boolean;
  connectionLost(): boolean;
  activeConnectionId(): string | null;
  // The tag of the open session (null without one): a changed tag means
  // another session answered.
  sessionTag(): string | null;

  reconnect(): Promise<unknown>;
  setSessionEnded(): void;
  // A PAM session that cannot go on: the message stays on screen.
  endPamSession(message: string): void;
  setLocked(): void;
  setConnectionLost(lost: boolean): void;
}

// Until the stores register, the page acts as a plain browser tab without a session.
const NO_SESSION: SessionFacts = {
  standalone: () => false,
  desktopApp: () => false,
  pamMode: () => false,
  locked: () => false,
  resetting: () => false,
  connectionLost: () => false,
  activeConnectionId: () => null,
  sessionTag: () => null,
  reconnect: () => Promise.resolve(),
  setSessionEnded: () => undefined,
  endPamSession: () => undefined,
  setLocked: () => undefined,
  setConnectionLost: () => undefined,
};

let facts: SessionFacts = NO_SESSION;

export function registerSessionFacts(registered: SessionFacts): void {
  facts = registered;
}

export function sessionFacts(): SessionFacts {
  return facts;
}
