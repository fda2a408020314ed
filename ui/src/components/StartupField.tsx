// The startup-command input with its menu of presets.

import { useEffect, useId, useRef, useState } from 'react';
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
  const inputId = useId();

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
      <span>
        <label htmlFor={inputId}>{label}</label>
      </span>
      <div className="startup-row">
        <input
          id={inputId}
          value={value}
          placeholder={kind === 'ssh' ? 'tmux new -A -s main' : 'claude'}
          onChange={(e) => onChange(e.target.value)}
        />
        <button
          type="button"
          className={open ? 'startup-preset-btn active' : 'startup-preset-btn'}
          title={t('preset.pick')}
          onClick={() => setOpen(!open)}
        >
          ⚡
        </button>
      </div>
      {open && (
        <div className="startup-menu">
          {presetsFor(kind).map((p) => (
            <div key={p.command} className="startup-item">
              <div className="startup-item-row">
                <button
                  type="button"
                  className="startup-pick"
                  onClick={() => {
                    onChange(p.command);
                    setOpen(false);
                  }}
                >
                  <span className="startup-label">{t(p.label)}</span>
                  <code>{p.command}</code>
                </button>
                <button
                  type="button"
                  className={help === p.command ? 'startup-help active' : 'startup-help'}
                  title={t('preset.help')}
                  onClick={() => setHelp(help === p.command ? null : p.command)}
                >
                  ?
                </button>
              </div>
              {help === p.command && <div className="startup-help-text">{t(p.help)}</div>}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
