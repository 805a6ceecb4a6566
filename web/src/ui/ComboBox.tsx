// The selector for kinds, providers, models, regions, log levels and the like:
// a button, or a text field with suggestions, over a list in a portal.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { COMBO_LAYER, useListPlacement } from './comboPlacement';
import { ComboList, type ComboOption } from './ComboList';
import { pushLayer } from './layers';

export { COMBO_LAYER, placeList } from './comboPlacement';
export type { ComboOption } from './ComboList';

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

export function ComboBox({ label, value, options, onChange, freeText = false, keepOrder = false, disabled, placeholder }: ComboBoxProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [filter, setFilter] = useState('');
  const field = useRef<HTMLInputElement & HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = useId();
  const placement = useListPlacement(open, field);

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
      {open && placement ? (
        <ComboList listRef={list} id={listId} label={label} placement={placement} shown={shown} value={value} highlight={highlight} onHighlight={setHighlight} onChoose={choose} />
      ) : null}
    </div>
  );
}
