// The inline input that names a new group or renames one; it commits on losing focus.

import { useRef } from 'react';

interface Props {
  className: string;
  initial?: string;
  placeholder?: string;
  /** The trimmed text, or the empty text when Escape cancelled. */
  onDone(name: string): void;
}

export function NameInput({ className, initial = '', placeholder, onDone }: Props) {
  const cancelled = useRef(false);
  return (
    <input
      className={className}
      autoFocus
      defaultValue={initial}
      placeholder={placeholder}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
        if (e.key === 'Escape') {
          cancelled.current = true;
          e.currentTarget.blur();
        }
      }}
      onBlur={(e) => {
        const name = cancelled.current ? '' : e.currentTarget.value.trim();
        cancelled.current = false;
        onDone(name);
      }}
    />
  );
}
