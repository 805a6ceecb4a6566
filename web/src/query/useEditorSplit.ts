// The height of the Query tab's editor above its results: dragged on the
// split handle and kept between visits.
import { useState, type MouseEvent as ReactMouseEvent } from 'react';
import { readStorage, writeStorage } from '../stores/storage';

const LAYOUT_KEY = 'zevrindb.queryLayout';

function storedEditorHeight(): number {
  const v = Number(readStorage('local', LAYOUT_KEY));
  return Number.isFinite(v) && v >= 80 ? v : 240;
}

export function useEditorSplit() {
  const [editorHeight, setEditorHeight] = useState(storedEditorHeight);

  const startDrag = (e: ReactMouseEvent) => {
    const startY = e.clientY;
    const start = editorHeight;
    const move = (ev: MouseEvent) => {
      const h = Math.max(80, Math.min(start + ev.clientY - startY, window.innerHeight * 0.8));
      setEditorHeight(h);
      writeStorage('local', LAYOUT_KEY, String(Math.round(h)));
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  return { editorHeight, startDrag };
}
