// The section's one line of news: a success that fades, or an error that stays.
import { useEffect, useRef, useState } from 'react';
import { FLASH_MS } from './calls';

export type Message = { kind: 'error'; text: string; copy?: boolean } | { kind: 'success'; text: string } | null;

export function useMessage() {
  const [message, setMessage] = useState<Message>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const flash = (text: string) => {
    if (timer.current) clearTimeout(timer.current);
    setMessage({ kind: 'success', text });
    timer.current = setTimeout(() => setMessage(null), FLASH_MS);
  };
  const fail = (text: string, copy = false) => {
    if (timer.current) clearTimeout(timer.current);
    setMessage({ kind: 'error', text, copy });
  };
  return { message, setMessage, flash, fail };
}
