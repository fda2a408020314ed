// The command palette: window actions, saved servers and themes by name.

import { useEffect, useMemo, useRef, useState } from 'react';
import { message } from '../bridge';
import { PLATFORM } from '../platform';
import { activateServer } from '../sidebar/activate';
import { useAppStore, useT } from '../store';
import { readAgentLog } from '../terminal/agent';
import { focusPane } from '../terminal/paneRegistry';
import { buildPaletteItems, filterPaletteItems } from '../views/paletteItems';
import { log } from '../log';

function copyAgentLog(t: ReturnType<typeof useT>): void {
  const s = useAppStore.getState();
  const tab = s.tabs.find((x) => x.id === s.activeTabId);
  if (!tab) return;
  const snap = readAgentLog(tab.activePaneId);
  if (!snap) return;
  const text = `state=${snap.state} reason=${snap.reason}\n---\n${snap.buf}`;
  void navigator.clipboard?.writeText(text).catch(log.ignore('clipboard write'));
  void message(t('palette.agentLogCopied')).catch(log.ignore('message'));
}

// After the palette closed: unless what it ran (an editor, a prompt) has taken the
// keyboard, it goes back to the control that had it before the palette, or, when that
// was a terminal or nothing, to the active pane's terminal.
function giveBackFocus(before: Element | null): void {
  const held = document.activeElement;
  if (held && held !== document.body && held.isConnected) return;
  if (
    before instanceof HTMLElement &&
    before.isConnected &&
    before !== document.body &&
    !before.closest('.terminal-host')
  ) {
    before.focus();
    return;
  }
  const s = useAppStore.getState();
  const tab = s.tabs.find((x) => x.id === s.activeTabId);
  if (tab) focusPane(tab.activePaneId);
}

export function CommandPalette() {
  const t = useT();
  const open = useAppStore((s) => s.paletteOpen);
  const servers = useAppStore((s) => s.servers);
  const [query, setQuery] = useState('');
  const [sel, setSel] = useState(0);
  const input = useRef<HTMLInputElement>(null);

  const items = useMemo(() => {
    const s = () => useAppStore.getState();
    return buildPaletteItems(t, servers, {
      newLocal: () => void s().openLocalTab(PLATFORM.newShellTitle),
      addServer: () => s().openEditor(),
      openSettings: () => s().toggleSettings(true),
      splitRight: () => s().splitActive('row'),
      splitDown: () => s().splitActive('col'),
      broadcast: () => s().toggleBroadcast(),
      agentLog: () => copyAgentLog(t),
      toggleSidebar: () => s().toggleSidebar(),
      openServer: (server) => void activateServer(server),
      setTheme: (id) => s().setTheme(id),
    });
  }, [t, servers]);
  const shown = useMemo(() => filterPaletteItems(items, query), [items, query]);

  useEffect(() => {
    if (!open) return;
    setQuery('');
    setSel(0);
    const before = document.activeElement;
    const id = requestAnimationFrame(() => input.current?.focus());
    return () => {
      cancelAnimationFrame(id);
      // After the key that closed it has been handled in full: a pane focused in between
      // would take the rest of that key as typed input.
      setTimeout(() => giveBackFocus(before), 0);
    };
  }, [open]);

  if (!open) return null;
  const close = () => useAppStore.getState().togglePalette(false);
  const run = (i: number) => {
    const item = shown[i];
    if (!item) return;
    close();
    item.run();
  };

  return (
    <div className="palette-backdrop" onClick={close}>
      <div className="palette" onClick={(e) => e.stopPropagation()}>
        <div className="palette-prompt">
          <span className="sigil">›</span>
          <input
            ref={input}
            className="palette-input"
            autoFocus
            placeholder={t('palette.placeholder')}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSel(0);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                close();
              } else if (e.key === 'ArrowDown') {
                e.preventDefault();
                setSel((v) => Math.min(v + 1, shown.length - 1));
              } else if (e.key === 'ArrowUp') {
                e.preventDefault();
                setSel((v) => Math.max(v - 1, 0));
              } else if (e.key === 'Enter') {
                e.preventDefault();
                run(sel);
              }
            }}
          />
        </div>
        <div className="palette-list">
          {shown.length === 0 ? (
            <div className="palette-empty">{t('palette.noMatch')}</div>
          ) : (
            shown.map((item, i) => (
              <button
                key={item.id}
                className={`palette-item${i === sel ? ' active' : ''}`}
                onMouseMove={() => setSel(i)}
                onClick={() => run(i)}
              >
                <span className="palette-group">{item.group}</span>
                <span className="palette-label">{item.label}</span>
                {item.hint && <span className="palette-hint">{item.hint}</span>}
              </button>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
