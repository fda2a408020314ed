// Settings: language, theme and terminal font.

import { LOCALES } from '../resources/i18n';
import { THEMES } from '../resources/themes';
import { FONT_FAMILIES } from '../settings/rules';
import { useAppStore } from '../store';
import type { Settings } from '../types';

export interface SectionProps {
  settings: Settings;
  update(patch: Partial<Settings>): void;
  t: (key: string, values?: Record<string, string | number>) => string;
}

export function AppearanceSettings({ settings, update, t }: SectionProps) {
  const locale = useAppStore((s) => s.locale);
  const themeId = useAppStore((s) => s.themeId);
  const store = useAppStore.getState;
  return (
    <>
      <h3>{t('settings.language')}</h3>
      <label className="setting-row">
        <span>{t('settings.language')}</span>
        <select value={locale} onChange={(e) => store().setLocale(e.target.value)}>
          {LOCALES.map((l) => (
            <option key={l.id} value={l.id}>
              {l.name}
            </option>
          ))}
        </select>
      </label>
      <h3>{t('settings.theme')}</h3>
      <div className="theme-grid">
        {THEMES.map((th) => (
          <button
            type="button"
            key={th.id}
            className={th.id === themeId ? 'theme-card active' : 'theme-card'}
            onClick={() => store().setTheme(th.id)}
          >
            <span
              className="theme-preview"
              style={{ background: `linear-gradient(135deg, ${th.swatch[0]}, ${th.swatch[1]})` }}
            />
            <span className="theme-card-name">{th.name}</span>
          </button>
        ))}
      </div>
      <h3>{t('settings.font')}</h3>
      <label className="setting-row">
        <span>{t('settings.family')}</span>
        <select value={settings.font} onChange={(e) => update({ font: e.target.value })}>
          {FONT_FAMILIES.map((f) => (
            <option key={f} value={f}>
              {f}
            </option>
          ))}
        </select>
      </label>
      <label className="setting-row">
        <span>{`${t('settings.size')} — ${settings.fontSize}px`}</span>
        <input
          type="range"
          min={8}
          max={30}
          step={1}
          value={settings.fontSize}
          onChange={(e) => update({ fontSize: Number(e.target.value) })}
        />
      </label>
      <label className="setting-row">
        <span>{`${t('settings.lineHeight')} — ${settings.lineHeight.toFixed(2)}`}</span>
        <input
          type="range"
          min={1}
          max={2}
          step={0.05}
          value={settings.lineHeight}
          onChange={(e) => update({ lineHeight: Number(e.target.value) })}
        />
      </label>
      <label className="setting-row">
        <span>{`${t('settings.termPadBottom')} — ${settings.termPadBottom}px`}</span>
        <input
          type="range"
          min={0}
          max={30}
          step={1}
          value={settings.termPadBottom}
          onChange={(e) => update({ termPadBottom: Number(e.target.value) })}
        />
      </label>
    </>
  );
}
