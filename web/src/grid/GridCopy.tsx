// Copying a selection: the list of formats (in the selection bar's menu and
// the context menu), the bar itself and the context menu.
import { ChevronDown, Copy } from 'lucide-react';
import { platformKeyHint } from '../stores/shortcuts';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph, Icon } from '../ui/icons';
import { TEXT_FORMATS, type CopyFormat, type KeyHint } from './copyFormats';

export interface FormatChoice {
  id: CopyFormat;
  label: string;
  hint?: KeyHint;
}

interface ListProps {
  formats: FormatChoice[];
  includeHeaders: boolean;
  onIncludeHeaders(on: boolean): void;
  onCopy(format: CopyFormat): void;
  onChosen(): void;
}

function FormatList({ formats, includeHeaders, onIncludeHeaders, onCopy, onChosen }: ListProps) {
  return (
    <>
      <label className="zdb-check">
        <input type="checkbox" checked={includeHeaders} onChange={(e) => onIncludeHeaders(e.target.checked)} />
        Include column headers
      </label>
      {formats.map((f, i) => (
        <div key={f.id}>
          {i === TEXT_FORMATS.length ? <hr /> : null}
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              onCopy(f.id);
              onChosen();
            }}
          >
            {f.label}
            {f.hint ? <span className="zdb-muted"> {platformKeyHint(f.hint.apple, f.hint.elsewhere)}</span> : null}
          </button>
        </div>
      ))}
    </>
  );
}

type CopyProps = Omit<ListProps, 'onChosen'>;

interface BarProps extends CopyProps {
  size: { rows: number; cells: number };
  docked: boolean;
  open: boolean;
  copied: boolean;
  onOpen(open: boolean): void;
  onClear(): void;
}

export function SelectionBar({ size, docked, open, copied, onOpen, onClear, ...list }: BarProps) {
  return (
    // A grid that takes its pane's height keeps it while a selection exists:
    // the bar takes a strip from the rows' viewport, under the rows, and so
    // never covers one.
    <div className={`zdb-grid-actions${docked ? ' zdb-grid-actions-docked' : ''}`} role="toolbar" aria-label="Selection">
      <span>{size.rows > 0 ? `${size.rows} ${size.rows === 1 ? 'row' : 'rows'}` : `${size.cells} ${size.cells === 1 ? 'cell' : 'cells'}`}</span>
      <span className="zdb-menu-anchor">
        <button type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => onOpen(!open)}>
          <Icon icon={Copy} />
          {copied ? (
            'Copied!'
          ) : (
            <>
              Copy <Glyph icon={ChevronDown} text="▾" />
            </>
          )}
        </button>
        {open ? (
          <FloatingMenu role="menu">
            <FormatList {...list} onChosen={() => onOpen(false)} />
          </FloatingMenu>
        ) : null}
      </span>
      <button type="button" onClick={onClear}>
        Clear
      </button>
    </div>
  );
}

export function CopyContextMenu({ at, onClose, ...list }: CopyProps & { at: { x: number; y: number }; onClose(): void }) {
  return (
    <div className="zdb-backdrop-clear" onMouseDown={onClose}>
      <FloatingMenu className="zdb-context" role="menu" at={at} onMouseDown={(e) => e.stopPropagation()} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
        <strong>Copy as</strong>
        <FormatList {...list} onChosen={() => setTimeout(onClose, 700)} />
      </FloatingMenu>
    </div>
  );
}
