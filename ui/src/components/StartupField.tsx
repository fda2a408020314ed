// The startup-command input with its menu of presets.

import { useEffect, useRef, useState } from 'react';
import { presetsFor } from '../editor/rules';

interface Props {
  value: string;
  onChange(value: string): void;
  kind: string;
  label: string;
  t: (key: string) => string;
}

export function StartupField({ value, onChange, kind, label, t }: Props) {
  const [open, setOpen] = useState(false);
  const [help, setHelp] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);

  // While the menu is open, a press anywhere outside the field closes it.
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [open]);

  return (
    <div className="field wide startup-field" ref={box}>
      <label>
        <span>{label}</span>
        <input
          value={value}
          placeholder={kind === 'ssh' ? 'tmux new -A -s main' : 'claude'}
          onChange={(e) => onChange(e.target.value)}
        />
      </label>
      <button type="button" className={open ? 'active' : undefined} title={t('preset.pick')} onClick={() => setOpen(!open)}>
        ⚡
      </button>
      {open && (
        <div className="preset-menu">
          {presetsFor(kind).map((p) => (
            <div key={p.command} className="preset-item">
              <button
                type="button"
                className="preset-pick"
                onClick={() => {
                  onChange(p.command);
                  setOpen(false);
                }}
              >
                <span className="preset-label">{t(p.label)}</span>
                <code>{p.command}</code>
              </button>
              <button type="button" title={t('preset.help')} onClick={() => setHelp(help === p.command ? null : p.command)}>
                ?
              </button>
              {help === p.command && <div className="preset-help">{t(p.help)}</div>}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
