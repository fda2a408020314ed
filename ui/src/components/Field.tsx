// The labelled wrapper of an editor input: a click on the label focuses the control.

import type { ReactNode } from 'react';

export function Field({ label, wide = false, children }: { label: string; wide?: boolean; children: ReactNode }) {
  return (
    <label className={wide ? 'field wide' : 'field'}>
      <span>{label}</span>
      {children}
    </label>
  );
}
