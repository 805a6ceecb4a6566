import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { pushLayer } from './layers';

export interface ComboOption {
  value: string;
  label: string;
  icon?: ReactNode;
  group?: string;
}

export const COMBO_LAYER = 9999;
const GAP = 4;
const MARGIN = 12;
const MIN_BELOW = 120;

export interface ComboBoxProps {
  label: string;
  value: string;
  options: ComboOption[];
  onChange(value: string): void;
  freeText?: boolean;
  keepOrder?: boolean;
  disabled?: boolean;
  placeholder?: string;
}

interface Placement {
  top: number;
  left: number;
  width: number;
  maxHeight: number;
}

export function placeList(field: DOMRect, viewportHeight: number): Placement {
  const below = viewportHeight - field.bottom - GAP - MARGIN;
  const above = field.top - GAP - MARGIN;
  if (below < MIN_BELOW && above > below) {
    const maxHeight = Math.max(0, above);
    return { top: field.top - GAP - maxHeight, left: field.left, width: field.width, maxHeight };
  }
  return { top: field.bottom + GAP, left: field.left, width: field.width, maxHeight: Math.max(0, below) };
}

// The selector for kinds, providers, models, regions, log levels and the like.
export function ComboBox({ label, value, options, onChange, freeText = false, keepOrder = false, disabled, placeholder }: ComboBoxProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [filter, setFilter] = useState('');
  const [placement, setPlacement] = useState<Placement | null>(null);
  const field = useRef<HTMLInputElement & HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = useId();

  const shown = useMemo(() => {
    let items = options;
    if (freeText && filter) {
      const f = filter.toLowerCase();
      items = items.filter((o) => o.label.toLowerCase().includes(f) || o.value.toLowerCase().includes(f));
    }
    if (!keepOrder) {
      const selected = items.find((o) => o.value === value);
      if (selected) items = [selected, ...items.filter((o) => o !== selected)];
    }
    return items;
  }, [options, freeText, filter, keepOrder, value]);

  const close = (refocus: boolean) => {
    setOpen(false);
    setFilter('');
    if (refocus) field.current?.focus();
  };

  const openWith = (index: number) => {
    if (disabled) return;
    setHighlight(index);
    setOpen(true);
  };

  const choose = (option: ComboOption | undefined) => {
    if (option) onChange(option.value);
    close(true);
  };

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      if (field.current) setPlacement(placeList(field.current.getBoundingClientRect(), window.innerHeight));
    };
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open]);

  // The open list is its layer's element, so a modal dialog below never marks
  // it inert, also when it is already on the page as the layer is pushed.
  const layerHandle = useRef<ReturnType<typeof pushLayer> | null>(null);
  useLayoutEffect(() => {
    layerHandle.current?.update({ element: list.current });
  }, [open, placement]);

  useEffect(() => {
    if (!open) return;
    const handle = pushLayer({ layer: COMBO_LAYER, onEscape: () => close(true), modal: false, element: list.current });
    layerHandle.current = handle;
    const outside = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!field.current?.contains(target) && !list.current?.contains(target)) close(false);
    };
    document.addEventListener('mousedown', outside, true);
    return () => {
      layerHandle.current = null;
      handle.remove();
      document.removeEventListener('mousedown', outside, true);
    };
  }, [open]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!open) {
      if (e.key === 'ArrowDown' || e.key === 'Enter' || (e.key === ' ' && !freeText)) {
        e.preventDefault();
        openWith(0);
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        openWith(Math.max(0, shown.length - 1));
      }
      return;
    }
    const last = shown.length - 1;
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        setHighlight((h) => Math.min(last, h + 1));
        break;
      case 'ArrowUp':
        e.preventDefault();
        setHighlight((h) => Math.max(0, h - 1));
        break;
      case 'Home':
        e.preventDefault();
        setHighlight(0);
        break;
      case 'End':
        e.preventDefault();
        setHighlight(last);
        break;
      case 'Enter':
        e.preventDefault();
        choose(shown[highlight]);
        break;
      case ' ':
        if (freeText) return;
        e.preventDefault();
        choose(shown[highlight]);
        break;
      case 'Tab':
        close(false);
        break;
    }
  };

  const current = options.find((o) => o.value === value);
  const common = {
    ref: field,
    role: 'combobox',
    'aria-label': label,
    'aria-expanded': open,
    'aria-controls': listId,
    'aria-activedescendant': open && shown[highlight] ? `${listId}-${highlight}` : undefined,
    disabled,
    onKeyDown,
  } as const;

  let previousGroup: string | undefined;
  return (
    <div className="zdb-combo">
      {freeText ? (
        <input
          {...common}
          value={value}
          placeholder={placeholder}
          onChange={(e) => {
            onChange(e.target.value);
            setFilter(e.target.value);
            if (!open) openWith(0);
          }}
          onClick={() => openWith(0)}
        />
      ) : (
        <button type="button" {...common} onClick={() => (open ? close(false) : openWith(0))}>
          {current?.icon}
          {current?.label ?? placeholder ?? ''}
        </button>
      )}
      {open && placement
        ? createPortal(
            <ul
              ref={list}
              id={listId}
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
                      id={`${listId}-${i}`}
                      role="option"
                      aria-selected={option.value === value}
                      className={i === highlight ? 'zdb-combo-active' : undefined}
                      onMouseEnter={() => setHighlight(i)}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => choose(option)}
                    >
                      {option.icon}
                      {option.label}
                    </div>
                  </li>
                );
              })}
            </ul>,
            document.body,
          )
        : null}
    </div>
  );
}
