// The full sidebar column: saved entries in groups, search and quick connect,
// drag ordering, menus, import, and the width handle.

import { useEffect, useMemo, useState } from 'react';
import { api } from '../api';
import { message } from '../bridge';
import { confirmDialog } from '../confirm';
import { GearIcon } from '../icons';
import type { Point } from '../menuPosition';
import { PLATFORM } from '../platform';
import { usePointerReorder } from '../reorder';
import { findTheme } from '../resources/themes';
import { makeAdhocServer, newLocalServer, parseQuickConnect } from '../servers';
import { activateServer } from '../sidebar/activate';
import {
  displayName,
  entryStatuses,
  filterServers,
  groupServers,
  loadCollapsed,
  sameGroup,
  saveCollapsed,
  sshAddress,
} from '../sidebar/list';
import { entryMenuItems, SPACE_MENU_ITEMS, type EntryAction, type SpaceAction } from '../sidebar/menus';
import { useAppStore, useT } from '../store';
import type { Server } from '../types';
import { ContextMenu } from './ContextMenu';
import { GroupHead } from './GroupHead';
import { NameInput } from './NameInput';
import { ServerRow } from './ServerRow';
import { log } from '../log';

type EntryMenu = { at: Point; id: string | null };
type GroupMenu = { at: Point; name: string };

export function ServerSidebar({ overlay = false }: { overlay?: boolean }) {
  const t = useT();
  const servers = useAppStore((s) => s.servers);
  const folders = useAppStore((s) => s.folders);
  const tabs = useAppStore((s) => s.tabs);
  const pinnedList = useAppStore((s) => s.settings?.pinnedServers);
  const themeId = useAppStore((s) => s.themeId);
  const width = useAppStore((s) => s.sidebarWidth);
  const autoHide = useAppStore((s) => s.autoHide);
  const store = useAppStore.getState;

  const [search, setSearch] = useState('');
  const [collapsed, setCollapsed] = useState<Set<string>>(loadCollapsed);
  const [entryMenu, setEntryMenu] = useState<EntryMenu | null>(null);
  const [groupMenu, setGroupMenu] = useState<GroupMenu | null>(null);
  const [newGroup, setNewGroup] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);

  const statuses = useMemo(() => entryStatuses(tabs), [tabs]);
  const filtered = useMemo(() => filterServers(servers, search), [servers, search]);
  const grouping = useMemo(
    () => groupServers(filtered, folders, search, collapsed),
    [filtered, folders, search, collapsed],
  );
  const quick = parseQuickConnect(search);
  const searching = search.trim() !== '';
  const pinned = new Set(pinnedList ?? []);
  const theme = findTheme(themeId);

  // A click anywhere outside a menu, or the window losing focus, closes both menus.
  const menuOpen = entryMenu !== null || groupMenu !== null;
  useEffect(() => {
    if (!menuOpen) return;
    const close = (e: Event) => {
      if (e.type === 'click' && (e.target as Element | null)?.closest?.('.tab-menu')) return;
      setEntryMenu(null);
      setGroupMenu(null);
    };
    window.addEventListener('click', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('blur', close);
    };
  }, [menuOpen]);

  const byId = (id: string) => store().servers.find((s) => s.id === id);
  const reorder = usePointerReorder({
    axis: 'y',
    enabled: () => !searching,
    canMove: (drag, over) => {
      const a = byId(drag);
      const b = byId(over);
      return !!a && !!b && sameGroup(a, b);
    },
    onMove: (drag, over, after) => store().moveServer(drag, over, after),
    onCommit: async (drag, zone) => {
      if (zone !== null) await store().assignFolder(drag, zone);
      await store().persistServerOrder();
    },
    onTap: (id) => {
      const s = byId(id);
      if (s) void activateServer(s);
    },
  });

  const toggleGroup = (name: string) => {
    const next = new Set(collapsed);
    if (next.has(name)) next.delete(name);
    else next.add(name);
    setCollapsed(next);
    saveCollapsed(next);
  };

  const confirmDelete = async (s: Server) => {
    if (await confirmDialog(t('term.confirmDeleteServer', { name: displayName(s) }))) {
      await store().removeServer(s.id).catch(log.ignore('removeServer'));
    }
  };

  const runImport = async () => {
    try {
      const n = await api.importSshConfig();
      await store().loadConfig();
      await message(t('ssh.imported', { n }));
    } catch (e) {
      await message(String(e)).catch(log.ignore('message'));
    }
  };

  const openShell = () => store().openLocalTab(PLATFORM.newShellTitle);

  const onEntryAction = (s: Server, action: EntryAction) => {
    setEntryMenu(null);
    if (action === 'activate') void activateServer(s);
    else if (action === 'files') store().openSftp(s);
    else if (action === 'pin') store().togglePin(s.id);
    else if (action === 'edit') store().openEditor(s);
    else if (action === 'ungroup') void store().assignFolder(s.id, null);
    else void confirmDelete(s);
  };

  const onSpaceAction = (action: SpaceAction) => {
    setEntryMenu(null);
    if (action === 'addServer') store().openEditor();
    else if (action === 'addLocal') store().openEditor(newLocalServer());
    else if (action === 'newGroup') {
      setRenaming(null);
      setNewGroup(true);
    } else if (action === 'import') void runImport();
    else openShell();
  };

  const row = (s: Server) => (
    <ServerRow
      key={s.id}
      server={s}
      status={statuses.get(s.id) ?? 'idle'}
      pinned={pinned.has(s.id)}
      dragging={reorder.dragId === s.id}
      t={t}
      pressProps={searching ? { onClick: () => void activateServer(s) } : reorder.startProps(s.id)}
      onMenu={(x, y) => {
        setGroupMenu(null);
        setEntryMenu({ at: { x, y }, id: s.id });
      }}
      onFiles={() => store().openSftp(s)}
      onEdit={() => store().openEditor(s)}
      onDelete={() => void confirmDelete(s)}
    />
  );

  const menuServer = entryMenu?.id ? servers.find((s) => s.id === entryMenu.id) : undefined;
  const empty = filtered.length === 0 && !quick && folders.length === 0 && !newGroup;

  return (
    <aside className={overlay ? 'sidebar tui overlay' : 'sidebar tui'} style={{ width }}>
      <div className="tui-head">
        <span className="tui-brand">
          <span className="tui-bar">▎</span>MORVALEN
        </span>
        <span className="tui-ver">v1.2</span>
        <button
          type="button"
          className={autoHide ? 'tui-icon active' : 'tui-icon'}
          title={t('sidebar.autoHide')}
          onClick={() => store().toggleAutoHide()}
        >
          ⇲
        </button>
        <button
          type="button"
          className="tui-icon"
          title={t('sidebar.collapse')}
          onClick={() => store().setSidebarMode('rail')}
        >
          «
        </button>
      </div>
      <div className="tui-search">
        <span className="tui-sigil">⌕</span>
        <input value={search} placeholder={t('sidebar.search')} onChange={(e) => setSearch(e.target.value)} />
      </div>
      <div className="tui-section">
        <span>{t('sidebar.servers')}</span>
        <span className="tui-count">{filtered.length}</span>
        <button type="button" className="section-import" title={t('ssh.import')} onClick={() => void runImport()}>
          ⭳ config
        </button>
      </div>
      <div
        className="server-list"
        onContextMenu={(e) => {
          e.preventDefault();
          setGroupMenu(null);
          setEntryMenu({ at: { x: e.clientX, y: e.clientY }, id: null });
        }}
      >
        {quick && (
          <div className="srow adhoc" onClick={() => void activateServer(makeAdhocServer(quick))}>
            <span className="srow-glyph">⚡</span>
            <div className="srow-body">
              <div className="srow-top">
                <span className="srow-name">{t('ssh.quickConnect')}</span>
              </div>
              <div className="srow-host">{sshAddress(quick)}</div>
            </div>
          </div>
        )}
        {newGroup && (
          <div className="group-head">
            <span className="group-chevron">▾</span>
            <NameInput
              className="group-create"
              placeholder={t('folder.namePlaceholder')}
              onDone={(name) => {
                setNewGroup(false);
                if (name) void store().createFolder(name);
              }}
            />
          </div>
        )}
        {grouping.ungrouped.map(row)}
        {grouping.groups.map((g) => (
          <div key={g.name} className="srow-group">
            <GroupHead
              name={g.name}
              count={g.entries.length}
              collapsed={g.collapsed}
              dropping={reorder.dragId !== null && reorder.dropZone === g.name}
              renaming={renaming === g.name}
              onToggle={() => toggleGroup(g.name)}
              onMenu={(x, y) => {
                setEntryMenu(null);
                setGroupMenu({ at: { x, y }, name: g.name });
              }}
              onRenamed={(name) => {
                setRenaming(null);
                if (name && name !== g.name) void store().renameFolder(g.name, name);
              }}
            />
            {!g.collapsed && g.entries.map(row)}
          </div>
        ))}
        {empty && <div className="empty">{t('sidebar.empty')}</div>}
      </div>
      <div className="connect-foot">
        <button type="button" onClick={openShell}>
          + {t('connect.localShell')}
        </button>
        <button type="button" onClick={() => store().openEditor()}>
          {t('connect.addServer')}
        </button>
      </div>
      <div className="tui-status">
        <button
          type="button"
          className="status-settings"
          title={`${t('common.settings')} (Ctrl+,)`}
          onClick={() => store().toggleSettings(true)}
        >
          <GearIcon size={13} /> <span className="status-settings-label">{t('common.settings')}</span>
        </button>
        <span className="tui-status-spacer" />
        <span
          className="tui-theme-dot"
          style={{ background: `linear-gradient(135deg, ${theme.swatch[0]}, ${theme.swatch[1]})` }}
        />
        <span>{theme.name}</span>
      </div>
      <div
        className="sidebar-resize"
        onPointerDown={(e) => e.currentTarget.setPointerCapture?.(e.pointerId)}
        onPointerMove={(e) => {
          if (e.buttons === 1) store().setSidebarWidth(e.clientX);
        }}
      />
      {entryMenu &&
        (entryMenu.id !== null ? (
          menuServer && (
            <ContextMenu
              at={entryMenu.at}
              items={entryMenuItems(menuServer, pinned.has(menuServer.id))}
              t={t}
              onPick={(a) => onEntryAction(menuServer, a)}
            />
          )
        ) : (
          <ContextMenu at={entryMenu.at} items={SPACE_MENU_ITEMS} t={t} onPick={onSpaceAction} />
        ))}
      {groupMenu && (
        <ContextMenu
          at={groupMenu.at}
          items={[
            { label: 'folder.rename', action: 'rename' as const },
            { label: 'folder.delete', action: 'delete' as const },
          ]}
          t={t}
          onPick={async (a) => {
            const name = groupMenu.name;
            setGroupMenu(null);
            if (a === 'rename') {
              setNewGroup(false);
              setRenaming(name);
            } else if (await confirmDialog(t('folder.deleteConfirm', { name }))) {
              void store().deleteFolder(name);
            }
          }}
        />
      )}
    </aside>
  );
}
