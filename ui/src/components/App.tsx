// The root view: start-up chain, window events, global keys and the layout.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api, startSessionEvents } from '../api';
import { destroyWindow, onCloseRequested, onDragDrop, onOpenCwd, setWindowTitle, type Unlisten } from '../bridge';
import { LocalIcon, Logo, ServerIcon } from '../icons';
import { actionForEvent, runAction, tabNumberForEvent } from '../keybinds';
import { findPane } from '../layout';
import { applyTheme, findTheme } from '../resources/themes';
import { useAppStore, useT } from '../store';
import { uploadDroppedImages } from '../views/dropUpload';
import { CommandPalette } from './CommandPalette';
import { PaneNode } from './PaneNode';
import { PaneLayer } from './PaneLayer';
import { StatusBar } from './StatusBar';
import { TabBar } from './TabBar';
import { AppDialogs, AppSidebar } from './appSlots';
import { log } from '../log';

type Values = Record<string, string | number>;

// Runs a subscription that resolves later; the cleanup ends it whether or not
// it has resolved yet, so a handler is never left behind (or doubled).
function subscribe(start: () => Promise<Unlisten>, onError?: (e: unknown) => void): () => void {
  let stop: Unlisten | null = null;
  let ended = false;
  start().then(
    (u) => {
      if (ended) u();
      else stop = u;
    },
    (e) => onError?.(e),
  );
  return () => {
    ended = true;
    stop?.();
  };
}

export function useToast() {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback((value: string, durationMs = 3000) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setText(value);
    if (durationMs > 0) timer.current = setTimeout(() => setText(null), durationMs);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return { text, show };
}

export function App() {
  const t = useT();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const broadcast = useAppStore((s) => s.broadcast);
  const [dropShown, setDropShown] = useState(false);
  const [quitN, setQuitN] = useState<number | null>(null);
  const toast = useToast();

  // Start-up, once.
  useEffect(() => {
    const s = useAppStore.getState();
    applyTheme(findTheme(s.themeId));
    void startSessionEvents().catch((e) => console.error('sessionEvents', e));
    (async () => {
      await useAppStore.getState().loadConfig();
      useAppStore.getState().restoreTabs();
      const folder = await api.takeInitialCwd();
      if (folder) useAppStore.getState().openLocalTabInFolder(folder);
    })().catch((e) => console.error('loadConfig', e));
  }, []);

  useEffect(
    () =>
      subscribe(() =>
        onOpenCwd((folder) => {
          if (folder) useAppStore.getState().openLocalTabInFolder(folder);
        }),
      ),
    [],
  );

  // Re-subscribed when the language changes, so the toasts follow it.
  const { show } = toast;
  useEffect(() => {
    const say = (key: string, values?: Values, ms?: number) => show(t(key, values), ms);
    return subscribe(
      () =>
        onDragDrop((e) => {
          if (e.type === 'enter' || e.type === 'over') setDropShown(true);
          else if (e.type === 'leave') setDropShown(false);
          else {
            setDropShown(false);
            const s = useAppStore.getState();
            const tab = s.tabs.find((x) => x.id === s.activeTabId);
            const pane = tab ? findPane(tab.layout, tab.activePaneId) : null;
            void uploadDroppedImages(e.paths, pane, say);
          }
        }),
      (e) => show(String(e), 6000),
    );
  }, [t, show]);

  useEffect(
    () =>
      subscribe(() =>
        onCloseRequested((e) => {
          const n = useAppStore.getState().connectedSessionIds().length;
          if (n > 0) {
            e.preventDefault();
            setQuitN(n);
          }
        }),
      ),
    [],
  );

  useEffect(() => {
    const tab = tabs.find((x) => x.id === activeTabId);
    void setWindowTitle(tab ? `${tab.title} — Morvalen` : 'Morvalen').catch(log.ignore('setWindowTitle'));
  }, [tabs, activeTabId]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const n = tabNumberForEvent(e);
      if (n !== null) {
        e.preventDefault();
        useAppStore.getState().gotoTab(n);
        return;
      }
      const action = actionForEvent(e);
      if (action) {
        e.preventDefault();
        runAction(action);
      }
    };
    const noMenu = (e: MouseEvent) => e.preventDefault();
    window.addEventListener('keydown', onKey);
    document.addEventListener('contextmenu', noMenu);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('contextmenu', noMenu);
    };
  }, []);

  return (
    <div className={`app${broadcast ? ' broadcasting' : ''}`}>
      <AppSidebar />
      <div className="main">
        <TabBar />
        <div className="terminal-area">
          {tabs.length === 0 && <Welcome />}
          {tabs.map((tab) => {
            const active = tab.id === activeTabId;
            return (
              <div key={tab.id} className="tab-layout" style={active ? undefined : { display: 'none' }}>
                <PaneNode tabId={tab.id} node={tab.layout} />
                <PaneLayer tab={tab} tabActive={active} />
              </div>
            );
          })}
        </div>
        <StatusBar />
      </div>
      <AppDialogs />
      <CommandPalette />
      {dropShown && <DropOverlay />}
      {toast.text !== null && <div className="drop-toast">{toast.text}</div>}
      {quitN !== null && <QuitConfirm n={quitN} onDismiss={() => setQuitN(null)} />}
    </div>
  );
}

function Welcome() {
  const t = useT();
  const hints: [string, string][] = [
    ['N', 'sidebar.actionNew'],
    ['S', 'sidebar.actionShell'],
    ['^K', 'sc.palette'],
    ['^,', 'sc.settings'],
  ];
  return (
    <div className="welcome">
      <div className="welcome-brand">
        <Logo size={48} />
        <span className="welcome-word">
          MORVALEN<span className="welcome-caret">█</span>
        </span>
      </div>
      <div>{t('welcome.subtitle')}</div>
      <div className="welcome-hints">
        {hints.map(([key, label]) => (
          <span key={key} className="kc">
            <b>{key}</b> {t(label)}
          </span>
        ))}
      </div>
    </div>
  );
}

function DropOverlay() {
  const t = useT();
  const pane = useAppStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return tab ? findPane(tab.layout, tab.activePaneId) : null;
  });
  let target: React.ReactNode = null;
  if (pane) {
    const local = pane.kind !== 'ssh';
    const name = local ? t('paste.local') : pane.title || pane.host || 'server';
    target = (
      <div className="file-drop-target">
        {local ? <LocalIcon size={12} /> : <ServerIcon size={12} />} {t('drop.target', { target: name })}
      </div>
    );
  }
  return (
    <div className="file-drop-overlay">
      <div className="file-drop-card">
        <div className="file-drop-ring" />
        <div className="file-drop-title">{t('drop.title')}</div>
        <div className="file-drop-sub">{t('drop.hint')}</div>
        {target}
      </div>
    </div>
  );
}

function QuitConfirm({ n, onDismiss }: { n: number; onDismiss: () => void }) {
  const t = useT();
  return (
    <div className="confirm-overlay" onClick={onDismiss}>
      <div className="confirm-card" onClick={(e) => e.stopPropagation()}>
        <div className="confirm-icon">⏻</div>
        <div className="confirm-msg">{t('app.confirmQuit', { n })}</div>
        <div className="confirm-actions">
          <button className="btn" onClick={onDismiss}>
            {t('common.cancel')}
          </button>
          <button className="btn danger" onClick={() => void destroyWindow().catch(log.ignore('destroyWindow'))}>
            {t('app.quit')}
          </button>
        </div>
      </div>
    </div>
  );
}
