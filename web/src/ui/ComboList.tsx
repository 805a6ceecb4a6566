// A combo box's open list, in a portal at its placement: options under
// their group headings, the highlighted one marked.
import type { ReactNode, RefObject } from 'react';
import { createPortal } from 'react-dom';
import { COMBO_LAYER, type Placement } from './comboPlacement';

export interface ComboOption {
  value: string;
  label: string;
  icon?: ReactNode;
  group?: string;
}

interface ListProps {
  listRef: RefObject<HTMLUListElement | null>;
  id: string;
  label: string;
  placement: Placement;
  shown: ComboOption[];
  value: string;
  highlight: number;
  onHighlight(index: number): void;
  onChoose(option: ComboOption): void;
}

export function ComboList({ listRef, id, label, placement, shown, value, highlight, onHighlight, onChoose }: ListProps) {
  let previousGroup: string | undefined;
  return createPortal(
    <ul
      ref={listRef}
      id={id}
      role="listbox"
      aria-label={label}
      className="zdb-combo-list"
      style={{ position: 'fixed', top: placement.top, left: placement.left, minWidth: placement.width, maxHeight: placement.maxHeight, zIndex: COMBO_LAYER }}
    >
      {shown.map((option, i) => {
        const heading = option.group && option.group !== previousGroup ? option.group : null;
        previousGroup = option.group;
        return (
          <li key={option.value} role="presentation">
            {heading ? <div className="zdb-combo-group">{heading}</div> : null}
            <div
              id={`${id}-${i}`}
              role="option"
              aria-selected={option.value === value}
              className={i === highlight ? 'zdb-combo-active' : undefined}
              onMouseEnter={() => onHighlight(i)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => onChoose(option)}
            >
              {option.icon}
              {option.label}
            </div>
          </li>
        );
      })}
    </ul>,
    document.body,
  );
}
