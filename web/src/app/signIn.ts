// Sign-in material handed over in the address (moved into window globals by
// the pre-paint script of the index page).

export interface SignInMaterial {
  credentials?: string;
  handoff?: string;
}

export function hasSignInMaterial(): boolean {
  const q = new URLSearchParams(window.location.search);
  return Boolean(window.__ZDB_INITIAL_CREDENTIALS || window.__ZDB_INITIAL_HANDOFF || q.has('credentials') || q.has('handoff'));
}

let atLoad: boolean | null = null;

// Whether the page was opened with sign-in material; fixed at first call.
export function signInMaterialAtLoad(): boolean {
  if (atLoad === null) atLoad = hasSignInMaterial();
  return atLoad;
}

export function forgetSignInMaterialAtLoad(): void {
  atLoad = null;
}

// Takes the material once: globals first (the blob before the hand-off token),
// then the query. The address keeps its other parameters and loses the fragment.
export function takeSignInMaterial(): SignInMaterial | null {
  const q = new URLSearchParams(window.location.search);
  let material: SignInMaterial | null = null;
  if (window.__ZDB_INITIAL_CREDENTIALS) material = { credentials: window.__ZDB_INITIAL_CREDENTIALS };
  else if (window.__ZDB_INITIAL_HANDOFF) material = { handoff: window.__ZDB_INITIAL_HANDOFF };
  else if (q.get('credentials')) material = { credentials: q.get('credentials')! };
  else if (q.get('handoff')) material = { handoff: q.get('handoff')! };
  window.__ZDB_INITIAL_CREDENTIALS = null;
  window.__ZDB_INITIAL_HANDOFF = null;
  if (material || q.has('credentials') || q.has('handoff')) {
    q.delete('credentials');
    q.delete('handoff');
    const rest = q.toString();
    window.history.replaceState(window.history.state, '', window.location.pathname + (rest ? `?${rest}` : ''));
  }
  return material;
}

export function isEntraCallback(search: string = window.location.search): boolean {
  const q = new URLSearchParams(search);
  if (q.has('credentials') || q.has('handoff') || window.__ZDB_INITIAL_CREDENTIALS || window.__ZDB_INITIAL_HANDOFF) return false;
  return q.has('state') && (q.has('code') || q.has('error_description') || q.has('error'));
}
