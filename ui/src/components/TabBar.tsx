// The strip of tabs above the terminal area.

import { useEffect, useRef, useState } from 'react';
import { MonitorIcon, TerminalIcon } from '../icons';
import type { Tab } from '../layout';
import { useMenuPosition } from '../menuPosition';
import { usePointerReorder } from '../reorder';
import { useAppStore, useT } from '../store';
import { listDot, pinKey, tabDot, tabKind, tabTooltip } from '../views/tabStatus';

const NO_PINS: string[] = [];

interface MenuAt {
  tabId: string;
  x: number;
  y: number;
}

export function TabBar() {
  const t = useT();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const servers = useAppStore((s) => s.servers);
  const pinned = useAppStore((s) => s.settings?.pinnedServers ?? NO_PINS);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameText, setRenameText] = useState('');
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const listButton = useRef<HTMLButtonElement>(null);

  const { dragId, startProps } = usePointerReorder({
    axis: 'x',
    onMove: (drag, over, after) => useAppStore.getState().moveTab(drag, over, after),
    onCommit: () => {},
    enabled: (id) => id !== renaming,
  });

  useEffect(() => {
    if (!listOpen) return;
    const close = (e: MouseEvent) => {
      const target = e.target as Node;
      if (listRef.current?.contains(target) || listButton.current?.contains(target)) return;
      setListOpen(false);
    };
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [listOpen]);

  if (tabs.length === 0) return <div className="toptabs empty" />;

  const store = () => useAppStore.getState();
  const startRename = (tab: Tab) => {
    setRenaming(tab.id);
    setRenameText(tab.title);
  };
  const commitRename = (tabId: string) => {
    const text = renameText.trim();
    if (text) store().renameTab(tabId, text);
    setRenaming(null);
  };

  return (
    <div className="toptabs">
      <div className="ttab-scroll">
        {tabs.map((tab) => {
          const key = pinKey(tab, servers);
          const isPinned = key !== null && pinned.includes(key);
          const start = startProps(tab.id);
          return (
            <div
              key={tab.id}
              className={`ttab${tab.id === activeTabId ? ' active' : ''}${tab.id === dragId ? ' dragging' : ''}`}
              data-reorder-id={tab.id}
              title={tabTooltip(tab)}
              onPointerDown={(e) => {
                const el = e.target as HTMLElement;
                if (el.closest('.ttab-close, .ttab-rename')) return;
                store().setActive(tab.id);
                start.onPointerDown(e);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                store().setActive(tab.id);
                setMenu({ tabId: tab.id, x: e.clientX, y: e.clientY });
              }}
            >
              <span className={`dot ${tabDot(tab)}`} />
              {isPinned && (
                <span className="ttab-pin" title={t('tab.pinned')}>
                  📌
                </span>
              )}
              <span className="ttab-kind">
                {tabKind(tab) === 'ssh' ? <MonitorIcon size={12} /> : <TerminalIcon size={12} />}
              </span>
              {renaming === tab.id ? (
                <input
                  className="ttab-rename"
                  autoFocus
                  value={renameText}
                  onFocus={(e) => e.currentTarget.select()}
                  onChange={(e) => setRenameText(e.target.value)}
                  onBlur={() => commitRename(tab.id)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') commitRename(tab.id);
                    else if (e.key === 'Escape') setRenaming(null);
                    e.stopPropagation();
                  }}
                  onClick={(e) => e.stopPropagation()}
                  onPointerDown={(e) => e.stopPropagation()}
                />
              ) : (
                <span className="ttab-title" onDoubleClick={() => startRename(tab)}>
                  {tab.title}
                </span>
              )}
              <button
                className="ttab-close"
                title={t('tab.close')}
                onClick={(e) => {
                  e.stopPropagation();
                  store().closeTab(tab.id);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      <button
        ref={listButton}
        className="ttab-more"
        title={`${tabs.length} sessions`}
        onClick={() => setListOpen((o) => !o)}
      >
        ⌄
      </button>
      {listOpen && (
        <div className="ttab-list" ref={listRef}>
          {tabs.map((tab) => (
            <div
              key={tab.id}
              className={`ttab-list-item${tab.id === activeTabId ? ' active' : ''}`}
              onClick={() => {
                store().setActive(tab.id);
                setListOpen(false);
              }}
            >
              <span className={`dot ${listDot(tab)}`} />
              <span className="ttab-list-name">{tab.title}</span>
              <span
                className="ttab-list-close"
                onClick={(e) => {
                  e.stopPropagation();
                  store().closeTab(tab.id);
                }}
              >
                ×
              </span>
            </div>
          ))}
        </div>
      )}
      {menu && <TabMenu at={menu} onClose={() => setMenu(null)} onRename={startRename} />}
    </div>
  );
}

function TabMenu({ at, onClose, onRename }: { at: MenuAt; onClose: () => void; onRename: (tab: Tab) => void }) {
  const t = useT();
  const tabs = useAppStore((s) => s.tabs);
  const servers = useAppStore((s) => s.servers);
  const pinned = useAppStore((s) => s.settings?.pinnedServers ?? NO_PINS);
  const { menuRef, menuPos } = useMenuPosition({ x: at.x, y: at.y });

  useEffect(() => {
    const close = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener('mousedown', close);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('blur', onClose);
    };
  }, [menuRef, onClose]);

  const index = tabs.findIndex((x) => x.id === at.tabId);
  const tab = tabs[index];
  if (!tab) return null;
  const key = pinKey(tab, servers);
  const isPinned = key !== null && pinned.includes(key);
  const s = () => useAppStore.getState();
  const item = (label: string, run: () => void, disabled = false, title?: string) => (
    <button
      disabled={disabled}
      title={title}
      onClick={() => {
        run();
        onClose();
      }}
    >
      {label}
    </button>
  );

  return (
    <div className="tab-menu" ref={menuRef} style={{ left: menuPos?.x, top: menuPos?.y }}>
      {item(t('tab.rename'), () => onRename(tab))}
      {item(t('tab.duplicate'), () => s().duplicateTab(tab.id))}
      {item(
        t(isPinned ? 'tab.unpin' : 'tab.pin'),
        () => key && s().togglePin(key),
        key === null,
        key === null ? t('tab.pinUnsaved') : undefined,
      )}
      <div className="menu-sep" />
      {item(t('tab.splitRight'), () => {
        s().setActive(tab.id);
        s().splitActive('row');
      })}
      {item(t('tab.splitDown'), () => {
        s().setActive(tab.id);
        s().splitActive('col');
      })}
      <div className="menu-sep" />
      {item(t('tab.close'), () => s().closeTab(tab.id))}
      {item(t('tab.closeOthers'), () => s().closeOthers(tab.id), tabs.length < 2)}
      {item(t('tab.closeRight'), () => s().closeTabsToRight(tab.id), index === tabs.length - 1)}
      {item(t('tab.closeAll'), () => s().closeAllTabs())}
    </div>
  );
}
