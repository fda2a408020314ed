// The modal file browser of one saved server over an SFTP session of its own.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { openDialog, saveDialog } from '../bridge';
import { confirmDialog } from '../confirm';
import { fileName, formatSize, joinRemote, parentPath, saveName } from '../sftp/paths';
import { useAppStore, useT } from '../store';
import type { SftpEntry } from '../types';
import { log } from '../log';

export function SftpBrowser() {
  const target = useAppStore((s) => s.sftpTarget);
  const closeSftp = useAppStore((s) => s.closeSftp);
  const t = useT();
  const [session, setSession] = useState<string | null>(null);
  const [cwd, setCwd] = useState('/');
  const [entries, setEntries] = useState<SftpEntry[]>([]);
  const [status, setStatus] = useState(() => t('sftp.connecting'));
  const [busy, setBusy] = useState(false);
  // The session replies belong to; answers for an earlier one are dropped.
  const current = useRef<string | null>(null);
  const tRef = useRef(t);
  tRef.current = t;
  const serverId = target?.serverId;

  const list = useCallback(async (id: string, path: string) => {
    const tr = tRef.current;
    setBusy(true);
    setStatus(tr('sftp.loading'));
    try {
      const reply = await api.sftpList(id, path);
      if (current.current !== id) return;
      setEntries(reply);
      setCwd(path);
      setStatus(tr('sftp.items', { n: reply.length }));
    } catch (e) {
      if (current.current === id) setStatus(tr('sftp.error', { err: String(e) }));
    } finally {
      if (current.current === id) setBusy(false);
    }
  }, []);

  useEffect(() => {
    if (!serverId) return;
    let open = true;
    let id: string | null = null;
    setEntries([]);
    setCwd('/');
    setBusy(false);
    setSession(null);
    setStatus(tRef.current('sftp.connecting'));
    api.sftpConnect(serverId).then(
      (reply) => {
        if (!open) {
          api.sftpDisconnect(reply.id).catch(log.ignore('sftpDisconnect'));
          return;
        }
        id = reply.id;
        current.current = id;
        setSession(id);
        void list(id, reply.home);
      },
      (e) => {
        if (open) setStatus(`error: ${String(e)}`);
      },
    );
    return () => {
      open = false;
      current.current = null;
      setSession(null);
      if (id) api.sftpDisconnect(id).catch(log.ignore('sftpDisconnect'));
    };
  }, [serverId, list]);

  if (!target) return null;

  const fail = (e: unknown) => setStatus(t('sftp.error', { err: String(e) }));

  const newFolder = async () => {
    if (!session) return;
    const folder = cwd;
    const name = window.prompt(t('sftp.newFolderPrompt'));
    if (!name) return;
    try {
      await api.sftpMkdir(session, joinRemote(folder, name));
      await list(session, folder);
    } catch (e) {
      fail(e);
    }
  };

  const upload = async () => {
    if (!session) return;
    const folder = cwd;
    const picked = await openDialog({ multiple: false }).catch((e: unknown) => {
      log.debug('open dialog', e);
      return null;
    });
    if (typeof picked !== 'string') return;
    const name = fileName(picked);
    setBusy(true);
    setStatus(t('sftp.uploading', { name }));
    try {
      await api.sftpUpload(session, picked, joinRemote(folder, name));
      await list(session, folder);
      setStatus(t('sftp.uploaded', { name }));
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  };

  const download = async (entry: SftpEntry) => {
    if (!session) return;
    // The name is the server's: offered only as a harmless last component.
    const local = await saveDialog({ defaultPath: saveName(entry.name) }).catch((e: unknown) => {
      log.debug('save dialog', e);
      return null;
    });
    if (!local) return;
    setBusy(true);
    setStatus(t('sftp.downloading', { name: entry.name }));
    try {
      await api.sftpDownload(session, entry.path, local);
      setStatus(t('sftp.downloaded', { name: entry.name }));
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  };

  const remove = async (entry: SftpEntry) => {
    if (!session) return;
    const folder = cwd;
    if (!(await confirmDialog(t('sftp.confirmDelete', { name: entry.name })))) return;
    try {
      await api.sftpRemove(session, entry.path, entry.isDir);
      await list(session, folder);
    } catch (e) {
      fail(e);
    }
  };

  const openDir = (entry: SftpEntry) => {
    if (session) void list(session, entry.path);
  };

  return (
    <div className="modal-backdrop" onClick={() => closeSftp()}>
      <div className="sftp" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="sftp-head">
          <span className="sftp-title">📁 {target.name}</span>
          <span className="sftp-path" title={cwd}>
            {cwd}
          </span>
          <button className="sftp-close" onClick={() => closeSftp()}>
            ×
          </button>
        </div>
        <div className="sftp-toolbar">
          <button
            className="btn"
            disabled={!session || cwd === '/'}
            onClick={() => session && list(session, parentPath(cwd))}
          >
            {t('sftp.up')}
          </button>
          <button className="btn" disabled={!session || busy} onClick={() => session && list(session, cwd)}>
            ⟳
          </button>
          <button className="btn" disabled={!session || busy} onClick={newFolder}>
            {t('sftp.newFolder')}
          </button>
          <button className="btn primary" disabled={!session || busy} onClick={upload}>
            {t('sftp.upload')}
          </button>
          <span className="sftp-status">{status}</span>
        </div>
        <div className="sftp-list">
          {entries.length === 0 ? (
            <div className="sftp-empty">{status}</div>
          ) : (
            entries.map((e) => (
              <div key={e.path} className="sftp-row" onDoubleClick={() => e.isDir && openDir(e)}>
                <span className="sftp-icon">{e.isDir ? '📁' : '📄'}</span>
                <span className={e.isDir ? 'sftp-name dir' : 'sftp-name'} onClick={() => e.isDir && openDir(e)}>
                  {e.name}
                </span>
                <span className="sftp-size">{e.isDir ? '' : formatSize(e.size)}</span>
                <span className="sftp-actions">
                  {!e.isDir && (
                    <button className="icon" title={t('sftp.download')} onClick={() => download(e)}>
                      ⬇
                    </button>
                  )}
                  <button className="icon danger" title={t('sftp.delete')} onClick={() => remove(e)}>
                    🗑
                  </button>
                </span>
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
