// The strip under the terminal area: the active pane on the left, its folder,
// the agent usage, broadcast, the paste switch and sizes on the right.

import { useEffect, useState } from 'react';
import { api, textToBase64 } from '../api';
import { message, openDialog } from '../bridge';
import { ImageIcon, MonitorIcon, TerminalIcon } from '../icons';
import { findPane, type Pane } from '../layout';
import { useAppStore, useT } from '../store';
import type { UsageToday } from '../types';
import { statusBadge, usageLabel } from '../views/statusFormat';
import { typedPath } from '../views/typedPath';
import { log } from '../log';

export const USAGE_FIRST_MS = 3000;
export const USAGE_EVERY_MS = 30000;

const PICK_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'];

function useUsage(): UsageToday | null {
  const [usage, setUsage] = useState<UsageToday | null>(null);
  useEffect(() => {
    let alive = true;
    const poll = () =>
      api.usageToday().then(
        (u) => alive && setUsage(u),
        () => {},
      );
    const first = setTimeout(poll, USAGE_FIRST_MS);
    const every = setInterval(poll, USAGE_EVERY_MS);
    return () => {
      alive = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);
  return usage;
}

function useShownPane(): Pane | null {
  return useAppStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return tab ? findPane(tab.layout, tab.activePaneId) : null;
  });
}

async function pickImage(pane: Pane, t: ReturnType<typeof useT>): Promise<void> {
  let picked: string | string[] | null;
  try {
    picked = await openDialog({ multiple: false, filters: [{ name: 'Image', extensions: PICK_EXTENSIONS }] });
  } catch (e) {
    log.debug('open dialog', e);
    return;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return;
  let stored: string;
  try {
    stored = await api.uploadLocalImage(path, pane.kind === 'ssh' ? pane.serverId : undefined);
  } catch (e) {
    void message(String(e), { kind: 'error' }).catch(log.ignore('message'));
    return;
  }
  if (!pane.sessionId) return;
  const typed = typedPath(stored);
  if (!typed.ok) {
    void message(t('paste.badPath'), { kind: 'error' }).catch(log.ignore('message'));
    return;
  }
  void api.sshSend(pane.sessionId, textToBase64(typed.text)).catch(log.ignore('sshSend'));
}

export function StatusBar() {
  const t = useT();
  const pane = useShownPane();
  const usage = useUsage();
  const broadcast = useAppStore((s) => s.broadcast);
  const pasteUpload = useAppStore((s) => s.settings?.pasteUpload ?? false);
  const u = usageLabel(usage);

  return (
    <div className="statusbar">
      <div className="status-left">
        {pane ? (
          <>
            <span className={`status-kind ${pane.status}`}>
              {pane.kind === 'ssh' ? <MonitorIcon size={13} /> : <TerminalIcon size={13} />}
            </span>
            <span className="status-title">{pane.title}</span>
            {pane.kind === 'ssh' && pane.host && (
              <>
                <span className="status-sep">·</span>
                <span className="status-host">
                  {pane.user}@{pane.host}
                </span>
              </>
            )}
            <BadgeOf pane={pane} t={t} />
          </>
        ) : (
          <span className="status-muted">{t('status.noSession')}</span>
        )}
      </div>
      <div className="status-right">
        {pane?.cwd && (
          <span className="status-item cwd" title={pane.cwd}>
            {pane.cwd}
          </span>
        )}
        {u && (
          <span className="status-item usage" title={u.tooltip}>
            {u.text}
          </span>
        )}
        {broadcast && (
          <span
            className="broadcast-live"
            title={t('palette.broadcast')}
            onClick={() => useAppStore.getState().toggleBroadcast(false)}
          >
            ⦿ {t('broadcast.on')}
          </span>
        )}
        <span
          className={`status-item paste-toggle${pasteUpload ? ' on' : ''}`}
          title={t(pasteUpload ? 'paste.toggleOn' : 'paste.toggleOff')}
          onClick={() => useAppStore.getState().updateSettings({ pasteUpload: !pasteUpload })}
        >
          <ImageIcon /> {pasteUpload ? 'ON' : 'OFF'}
        </span>
        {pane && (
          <span className="status-item paste-pick" title={t('paste.pickFile')} onClick={() => void pickImage(pane, t)}>
            ⬆
          </span>
        )}
        {pane?.cols != null && pane?.rows != null && (
          <span className="status-item">
            {pane.cols}×{pane.rows}
          </span>
        )}
        <span className="status-item">UTF-8</span>
        <span className="status-item">{pane?.kind === 'ssh' ? 'xterm-256color' : 'shell'}</span>
        <span className="status-item muted">Ctrl+K</span>
      </div>
    </div>
  );
}

function BadgeOf({ pane, t }: { pane: Pane; t: ReturnType<typeof useT> }) {
  const b = statusBadge(pane);
  return <span className={b.className}>{t(b.key)}</span>;
}
