// Settings: rebinding the window shortcuts, and the fixed ones.

import { useEffect } from 'react';
import { comboFromEvent, DEFAULT_KEYBINDS, formatCombo } from '../keybinds';
import { captureStep, FIXED_SHORTCUTS, SHORTCUT_ROWS } from '../settings/rules';
import { useAppStore } from '../store';
import type { SectionProps } from './AppearanceSettings';

interface Props extends SectionProps {
  capturing: string | null;
  setCapturing(action: string | null): void;
}

export function ShortcutSettings({ settings, update, t, capturing, setCapturing }: Props) {
  // While capturing, every key press is taken before any other handler.
  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = captureStep(e, comboFromEvent(e));
      if (step.type === 'ignore') return;
      if (step.type === 'accept') {
        const current = useAppStore.getState().settings?.keybinds ?? settings.keybinds;
        update({ keybinds: { ...current, [capturing]: step.combo } });
      }
      setCapturing(null);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [capturing, settings.keybinds, update, setCapturing]);

  const reset = (action: string) => {
    const next = { ...settings.keybinds };
    delete next[action];
    update({ keybinds: next });
  };

  return (
    <>
      <h3>{t('settings.shortcuts')}</h3>
      <p className="setting-hint">{t('settings.scHint')}</p>
      <div className="sc-list">
        {SHORTCUT_ROWS.map((row) => {
          const custom = settings.keybinds[row.action];
          const listening = capturing === row.action;
          const combo = custom || DEFAULT_KEYBINDS.find((d) => d.id === row.action)?.combo || '';
          return (
            <div className="sc-row" key={row.action}>
              <span>{t(row.label)}</span>
              <span className="sc-keys">
                {listening ? (
                  <kbd className="listening">{t('settings.scPress')}</kbd>
                ) : (
                  <kbd className={custom ? 'custom' : undefined}>{formatCombo(combo)}</kbd>
                )}
              </span>
              <button type="button" className="sc-btn" onClick={() => setCapturing(listening ? null : row.action)}>
                {listening ? t('common.cancel') : t('settings.scChange')}
              </button>
              {custom && !listening && (
                <button type="button" className="sc-btn" onClick={() => reset(row.action)}>
                  {t('settings.scReset')}
                </button>
              )}
            </div>
          );
        })}
      </div>
      <h3>{t('settings.scFixed')}</h3>
      <div className="sc-list">
        {FIXED_SHORTCUTS.map((f) => (
          <div className="sc-row" key={f.label}>
            <span>{t(f.label)}</span>
            <span className="sc-keys">
              <kbd>{f.text}</kbd>
            </span>
          </div>
        ))}
      </div>
    </>
  );
}
