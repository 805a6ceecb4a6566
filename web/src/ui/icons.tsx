// The page's one icon set. A glyph that is part of a control's text stays in
// the text for screen readers and text search; the icon draws it.
import type { LucideIcon } from 'lucide-react';

export const ICON_SIZE = 14;

export function Glyph({ icon: Icon, text, size = ICON_SIZE }: { icon: LucideIcon; text: string; size?: number }) {
  return (
    <>
      <Icon size={size} aria-hidden="true" className="zdb-icon" />
      <span className="zdb-sr-only">{text}</span>
    </>
  );
}

export function Icon({ icon: Shape, size = ICON_SIZE }: { icon: LucideIcon; size?: number }) {
  return <Shape size={size} aria-hidden="true" className="zdb-icon" />;
}
