// The pane's search bar: incremental search forward, Enter and Shift+Enter step through matches.

import { useEffect, useRef } from 'react';
import { useT } from '../store';

export interface PaneSearchProps {
  /** A new value focuses the input and selects its text. */
  focusKey: number;
  text: string;
  onText(text: string): void;
  search(text: string, backwards: boolean): void;
  incremental(text: string): void;
  onClose(): void;
}

export function PaneSearch({ focusKey, text, onText, search, incremental, onClose }: PaneSearchProps) {
  const t = useT();
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [focusKey]);
  // On opening, and at every change of the text while shown.
  useEffect(() => incremental(text), [text]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className="term-search">
      <input
        ref={inputRef}
        value={text}
        placeholder={t('term.find')}
        onChange={(e) => onText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            search(text, e.shiftKey);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <button onClick={() => search(text, true)}>↑</button>
      <button onClick={() => search(text, false)}>↓</button>
      <button onClick={onClose}>×</button>
    </div>
  );
}
