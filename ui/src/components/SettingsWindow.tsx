// The floating settings window: five sections, draggable by its title bar.

import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { api } from '../api';
import { clampWindowPosition, SECTIONS, wellTypedSettings, type Position, type Section } from '../settings/rules';
import { uiDefaultSettings, useAppStore, useT } from '../store';
import { AboutSettings } from './AboutSettings';
import { AppearanceSettings } from './AppearanceSettings';
import { ShortcutSettings } from './ShortcutSettings';
import { StartupSettings } from './StartupSettings';
import { TerminalSettings } from './TerminalSettings';

export function SettingsWindow() {
  const t = useT();
  const open = useAppStore((s) => s.settingsOpen);
  const loaded = useAppStore((s) => s.settings);
  const saveError = useAppStore((s) => s.settingsError);
  const themeId = useAppStore((s) => s.themeId);
  const store = useAppStore.getState;

  const [section, setSection] = useState<Section>('appearance');
  const [pos, setPos] = useState<Position>({ left: 120, top: 90 });
  // Until the user drags it, the window is kept whole inside the page, however small.
  const [moved, setMoved] = useState(false);
  const drag = useRef<{ dx: number; dy: number } | null>(null);
  const [capturing, setCapturing] = useState<string | null>(null);
  const [verbInstalled, setVerbInstalled] = useState(false);
  const [configPath, setConfigPath] = useState('');

  // Each opening asks afresh; a failed question leaves the shown value.
  useEffect(() => {
    if (!open) {
      setCapturing(null);
      return;
    }
    api.contextMenuInstalled().then(setVerbInstalled, () => {});
    api.configPath().then(setConfigPath, () => {});
  }, [open]);

  if (!open) return null;
  // Whatever the record holds, every section gets values of its fields' types.
  const settings = wellTypedSettings(loaded ?? uiDefaultSettings(themeId), uiDefaultSettings(themeId));
  const update = store().updateSettings;

  return (
    <div
      className={moved ? 'settings-window moved' : 'settings-window'}
      style={{ '--settings-left': `${pos.left}px`, '--settings-top': `${pos.top}px` } as CSSProperties}
      role="dialog"
    >
      <div
        className="settings-drag"
        onPointerDown={(e) => {
          if ((e.target as Element).closest('button')) return;
          // From where the window is shown, which may differ from its place when kept inside.
          const shown = e.currentTarget.parentElement!.getBoundingClientRect();
          drag.current = { dx: e.clientX - shown.left, dy: e.clientY - shown.top };
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          setPos(clampWindowPosition(e.clientX - d.dx, e.clientY - d.dy, window.innerWidth, window.innerHeight));
          setMoved(true);
        }}
        onPointerUp={() => (drag.current = null)}
      >
        <span className="settings-drag-title">⚙ {t('settings.title')}</span>
        <span className="settings-drag-hint">{t('settings.dragHint')}</span>
        <button type="button" className="settings-drag-close" onClick={() => store().toggleSettings(false)}>
          ×
        </button>
      </div>
      <div className="settings-inner">
        <nav className="settings-nav">
          {SECTIONS.map((s) => (
            <button
              type="button"
              key={s}
              className={s === section ? 'settings-navitem active' : 'settings-navitem'}
              onClick={() => {
                setCapturing(null);
                setSection(s);
              }}
            >
              {t(`settings.${s}`)}
            </button>
          ))}
        </nav>
        <div className="settings-body">
          {saveError !== null && (
            <p className="settings-error" role="alert">
              {t('settings.saveFailed', { err: saveError })}
            </p>
          )}
          {section === 'appearance' && <AppearanceSettings settings={settings} update={update} t={t} />}
          {section === 'terminal' && (
            <TerminalSettings
              settings={settings}
              update={update}
              t={t}
              verbInstalled={verbInstalled}
              setVerbInstalled={setVerbInstalled}
            />
          )}
          {section === 'startup' && <StartupSettings settings={settings} update={update} t={t} />}
          {section === 'shortcuts' && (
            <ShortcutSettings
              settings={settings}
              update={update}
              t={t}
              capturing={capturing}
              setCapturing={setCapturing}
            />
          )}
          {section === 'about' && <AboutSettings t={t} configPath={configPath} />}
        </div>
      </div>
    </div>
  );
}
