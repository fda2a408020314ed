// The narrow sidebar: one icon per entry, no groups, search or menus.

import { useMemo } from 'react';
import { GearIcon, Logo, MonitorIcon, TerminalIcon } from '../icons';
import { PLATFORM } from '../platform';
import { findTheme } from '../resources/themes';
import { activateServer } from '../sidebar/activate';
import { entryStatuses } from '../sidebar/list';
import { useAppStore, useT } from '../store';

export function ServerRail() {
  const t = useT();
  const servers = useAppStore((s) => s.servers);
  const tabs = useAppStore((s) => s.tabs);
  const themeId = useAppStore((s) => s.themeId);
  const store = useAppStore.getState;
  const statuses = useMemo(() => entryStatuses(tabs), [tabs]);
  const theme = findTheme(themeId);
  return (
    <nav className="rail">
      <button
        type="button"
        className="rail-logo"
        title="펼치기 (Ctrl+B)"
        onClick={() => store().setSidebarMode('full')}
      >
        <Logo size={24} />
      </button>
      <div className="rail-servers">
        {servers.map((s) => {
          const on = statuses.get(s.id) === 'connected' ? ' on' : '';
          return (
            <button
              type="button"
              key={s.id}
              className={`rail-srv${on}`}
              title={s.name || s.host}
              onClick={() => void activateServer(s)}
            >
              <MonitorIcon size={16} />
              <span className={`rail-dot${on}`} />
            </button>
          );
        })}
      </div>
      <div className="rail-bottom">
        <button
          type="button"
          title={t('sidebar.localShell')}
          onClick={() => store().openLocalTab(PLATFORM.newShellTitle)}
        >
          <TerminalIcon size={16} />
        </button>
        <button type="button" title={t('sidebar.addServer')} onClick={() => store().openEditor()}>
          +
        </button>
        <button type="button" title={t('common.settings')} onClick={() => store().toggleSettings(true)}>
          <GearIcon size={15} />
        </button>
        <span
          className="rail-theme"
          title={theme.name}
          style={{ background: `linear-gradient(135deg, ${theme.swatch[0]}, ${theme.swatch[1]})` }}
        />
      </div>
    </nav>
  );
}
