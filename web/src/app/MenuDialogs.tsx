// The dialogs the desktop menu opens by window event, above every page.
import { useEffect, useState } from 'react';
import { ResetDialog } from '../reset/ResetDialog';
import { AboutDialog } from './AboutDialog';

export function MenuDialogs() {
  const [about, setAbout] = useState(false);
  const [reset, setReset] = useState(false);
  useEffect(() => {
    const openAbout = () => setAbout(true);
    const openReset = () => setReset(true);
    window.addEventListener('zevrindb-open-about', openAbout);
    window.addEventListener('zevrindb-open-reset', openReset);
    return () => {
      window.removeEventListener('zevrindb-open-about', openAbout);
      window.removeEventListener('zevrindb-open-reset', openReset);
    };
  }, []);
  return (
    <>
      {about ? <AboutDialog onClose={() => setAbout(false)} /> : null}
      {reset ? <ResetDialog onClose={() => setReset(false)} /> : null}
    </>
  );
}
