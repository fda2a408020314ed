// Settings: what opens at start, and the pinned entries.

import { pinnedLabel, shownStartupMode, startupModePatch, type StartupChoice } from '../settings/rules';
import { useAppStore } from '../store';
import type { SectionProps } from './AppearanceSettings';

export function StartupSettings({ settings, update, t }: SectionProps) {
  const servers = useAppStore((s) => s.servers);
  const store = useAppStore.getState;
  return (
    <>
      <h3>{t('settings.startupMode')}</h3>
      <label className="setting-row">
        <span>{t('settings.startupMode')}</span>
        <select
          value={shownStartupMode(settings)}
          onChange={(e) => update(startupModePatch(e.target.value as StartupChoice))}
        >
          <option value="restore">{t('settings.startupRestore')}</option>
          <option value="pinned">{t('settings.startupPinned')}</option>
          <option value="none">{t('settings.startupNone')}</option>
        </select>
      </label>
      <p className="setting-hint">{t('settings.startupHint')}</p>
      <h3>{t('settings.pinnedList')}</h3>
      {settings.pinnedServers.length === 0 ? (
        <p className="setting-hint">{t('settings.noPinned')}</p>
      ) : (
        <div className="pinned-list">
          {settings.pinnedServers.map((id, i) => (
            <div className="pinned-item" key={`${id}-${i}`}>
              <span className="pinned-name">{pinnedLabel(id, servers)}</span>
              <button
                type="button"
                className="pinned-remove"
                title={t('tab.unpin')}
                onClick={() => store().togglePin(id)}
              >
                ✕
              </button>
            </div>
          ))}
        </div>
      )}
    </>
  );
}
