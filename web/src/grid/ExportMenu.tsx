// "↓ Export" with its list of formats; the owner runs the export. A note,
// when given, says above the formats what the export holds.
import { useId, useRef, useState } from 'react';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph } from '../ui/icons';
import { Download, FileDown } from 'lucide-react';
import { useOutsideClose } from '../workspace/useOutsideClose';

export function ExportMenu<F extends string>({
  formats,
  onChoose,
  disabled,
  note,
}: {
  formats: readonly F[];
  onChoose(format: F): void;
  disabled?: boolean;
  note?: string | null;
}) {
  const [open, setOpen] = useState(false);
  const noteId = useId();
  const anchor = useRef<HTMLSpanElement>(null);
  useOutsideClose(anchor, open, () => setOpen(false));
  return (
    <span className="zdb-menu-anchor" ref={anchor}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} disabled={disabled} onClick={() => setOpen(!open)}>
        <Glyph icon={Download} text="↓" /> Export
      </button>
      {open ? (
        <FloatingMenu role="menu" aria-describedby={note ? noteId : undefined} onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}>
          {note ? (
            <div id={noteId} className="zdb-menu-note" data-testid="export-note">
              {note}
            </div>
          ) : null}
          {formats.map((f) => (
            <button
              key={f}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                onChoose(f);
              }}
            >
              <Glyph icon={FileDown} text="↓" /> {f.toUpperCase()}
            </button>
          ))}
        </FloatingMenu>
      ) : null}
    </span>
  );
}
