// What the program says about itself for the connect page: version, commit,
// whether it is the desktop app and offers the demo, and in the desktop app
// the latest release. Neither read failing shows anything.
import { api } from '../api/operations';
import { useLoad } from '../ui/useLoad';

export function useServiceInfo() {
  const health = useLoad(() => api.health(), []).data;
  const desktop = health?.desktop === true;
  const check = useLoad(() => api.versionCheck(), [desktop], { enabled: desktop }).data;
  return {
    version: health?.version ?? '',
    commit: health?.commit ?? '',
    desktop,
    demo: health?.demo_available === true,
    latest: typeof check?.latest === 'string' ? check.latest : null,
  };
}
