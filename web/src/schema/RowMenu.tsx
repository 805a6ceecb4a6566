// The "⋯" menu on a schema tree row.
import { useRef, useState } from 'react';
import { Ellipsis } from 'lucide-react';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph } from '../ui/icons';
import { useOutsideClose } from '../workspace/useOutsideClose';

export type MenuItem = { label: string; run(): void };

export function RowMenu({ items }: { items: MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useOutsideClose(box, open, () => setOpen(false));
  return (
    <span className="zdb-menu-anchor" ref={box} onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}>
      <button type="button" className="zdb-more" aria-label="More actions" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Glyph icon={Ellipsis} text="⋯" />
      </button>
      {open ? (
        <FloatingMenu role="menu" style={{ width: 220 }}>
          {items.map((i) => (
            <button
              key={i.label}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                i.run();
              }}
            >
              {i.label}
            </button>
          ))}
        </FloatingMenu>
      ) : null}
    </span>
  );
}
