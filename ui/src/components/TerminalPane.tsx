// One pane of a tab: the terminal, its toolbar, search bar, menu and overlays.

import { useEffect, useRef, useState } from 'react';
import type { Pane } from '../layout';
import { useAppStore, useT } from '../store';
import { PaneRuntime } from '../terminal/paneRuntime';
import { PaneMenu } from './PaneMenu';
import { PaneSearch } from './PaneSearch';

export interface TerminalPaneProps {
  tabId: string;
  pane: Pane;
  tabActive: boolean;
  focused: boolean;
  multi: boolean;
}

export function TerminalPane({ tabId, pane, tabActive, focused, multi }: TerminalPaneProps) {
  const t = useT();
  const hostRef = useRef<HTMLDivElement>(null);
  const rtRef = useRef<PaneRuntime | null>(null);
  const inputRef = useRef({ focused, tabActive });
  inputRef.current = { focused, tabActive };

  const [searchOpen, setSearchOpen] = useState(false);
  // Counts the requests to open search, so one while it is open still focuses it.
  const [searchAsked, setSearchAsked] = useState(0);
  const [searchText, setSearchText] = useState('');
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [scrollHint, setScrollHint] = useState(false);
  const [toast, setToast] = useState<string | null>(null);
  const [retryN, setRetryN] = useState<number | null>(null);

  const settings = useAppStore((s) => s.settings);
  const themeId = useAppStore((s) => s.themeId);
  const setActivePane = useAppStore((s) => s.setActivePane);
  const splitActive = useAppStore((s) => s.splitActive);
  const closePane = useAppStore((s) => s.closePane);

  useEffect(() => {
    const rt = new PaneRuntime(
      hostRef.current!,
      tabId,
      pane.id,
      {
        setMenu,
        setScrollHint,
        setToast,
        setRetryPill: setRetryN,
        openSearch: () => {
          setSearchOpen(true);
          setSearchAsked((n) => n + 1);
        },
      },
      () => inputRef.current,
    );
    rtRef.current = rt;
    return () => {
      rtRef.current = null;
      rt.dispose();
    };
    // created once per mounted pane; later changes are applied to the live terminal
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => rtRef.current?.applyTheme(themeId), [themeId]);

  const { font, fontSize, lineHeight, scrollback, cursorStyle, cursorBlink, termPadBottom } = settings ?? {};

  // Also on mount, so the bottom padding of a setting loaded before the pane applies too.
  useEffect(
    () => rtRef.current?.applySettings(useAppStore.getState().settings),
    [font, fontSize, lineHeight, scrollback, cursorStyle, cursorBlink, termPadBottom],
  );

  useEffect(() => rtRef.current?.refit(), [tabActive, focused]);
  useEffect(() => rtRef.current?.setStatus(pane.status), [pane.status]);

  const split = (dir: 'row' | 'col') => {
    setActivePane(tabId, pane.id);
    splitActive(dir);
  };

  const closeSearch = () => {
    setSearchOpen(false);
    rtRef.current?.term.focus();
  };

  const wrapClass = 'terminal-wrap' + (multi && focused ? ' focused' : '');
  const ended = pane.status === 'error' || pane.status === 'closed';

  return (
    <div
      className={wrapClass}
      data-pane-id={pane.id}
      onMouseDown={() => {
        if (!focused) setActivePane(tabId, pane.id);
      }}
      // The pane that has the keyboard is the active one, however it got it: a pane
      // made active elsewhere would take the focus back at its next fit.
      onFocus={() => {
        if (!focused) setActivePane(tabId, pane.id);
      }}
    >
      <div className="terminal-host" ref={hostRef} />
      {/* The search bar takes the toolbar's corner and the reconnect notice covers the pane. */}
      {!searchOpen && !(ended && tabActive) && (
        <div className="pane-toolbar">
          <button title={t('pane.splitRight')} onClick={() => split('row')}>
            ◫
          </button>
          <button title={t('pane.splitDown')} onClick={() => split('col')}>
            ⊟
          </button>
          {multi && (
            <button className="pane-close" title={t('pane.close')} onClick={() => closePane(tabId, pane.id)}>
              ×
            </button>
          )}
        </div>
      )}
      {pane.status === 'connecting' && (
        <div className="connecting-overlay">
          <span className="spin" />
          {t('status.connecting')}
        </div>
      )}
      {scrollHint && <div className="scroll-hint">{t('term.appScroll')}</div>}
      {toast && <div className="paste-toast">{toast}</div>}
      {retryN !== null && (
        <div className="retry-pill">
          <span className="retry-spinner" />
          {t('term.reconnectAttempt', { n: retryN })}
          <button onClick={() => rtRef.current?.conn.cancelSeries()}>{t('common.cancel')}</button>
        </div>
      )}
      {ended && tabActive && (
        <div className="reconnect-overlay">
          <div className="reconnect-card">
            <div className="reconnect-msg">
              {t(pane.status === 'error' ? 'term.connectionError' : 'term.sessionEnded')}
            </div>
            {pane.error && <div className="reconnect-err">{pane.error}</div>}
            <button className="btn primary" onClick={() => void rtRef.current?.conn.reconnectNow()}>
              {t('term.reconnect')}
            </button>
          </div>
        </div>
      )}
      {searchOpen && (
        <PaneSearch
          focusKey={searchAsked}
          text={searchText}
          onText={setSearchText}
          search={(text, back) => {
            const s = rtRef.current?.search;
            if (!s || !text) return;
            if (back) s.findPrevious(text);
            else s.findNext(text);
          }}
          incremental={(text) => {
            if (text) rtRef.current?.search.findNext(text, { incremental: true });
          }}
          onClose={closeSearch}
        />
      )}
      {menu && (
        <PaneMenu
          at={menu}
          hasSelection={rtRef.current?.term.hasSelection() ?? false}
          onClose={() => setMenu(null)}
          onCopy={() => rtRef.current?.copySelection()}
          onPaste={() => void rtRef.current?.pasteInto()}
          onSelectAll={() => rtRef.current?.term.selectAll()}
          onClear={() => rtRef.current?.term.clear()}
          onSplit={split}
          onClosePane={() => closePane(tabId, pane.id)}
        />
      )}
    </div>
  );
}
