// Asks for the password of an SSH entry that has none stored, then opens its tab.

import { useState } from 'react';
import { api } from '../api';
import { sshAddress } from '../sidebar/list';
import { useAppStore, useT } from '../store';
import type { Server } from '../types';
import { log } from '../log';

export function PasswordPrompt() {
  const entry = useAppStore((s) => s.passwordPrompt);
  // Keyed by the entry, so every opening starts empty with the box off.
  return entry ? <PromptWindow key={entry.id} entry={entry} /> : null;
}

function PromptWindow({ entry }: { entry: Server }) {
  const t = useT();
  const store = useAppStore.getState;
  const [password, setPassword] = useState('');
  const [save, setSave] = useState(false);

  const submit = async () => {
    if (!password) return;
    if (save) await api.setSecret(entry.id, password).catch(log.ignore('setSecret'));
    store().openSshTab(entry, password);
    store().closePasswordPrompt();
  };

  return (
    <div className="modal-backdrop" onClick={() => store().closePasswordPrompt()}>
      <div className="modal pw-modal" role="dialog" onClick={(e) => e.stopPropagation()}>
        <h2>{entry.name || entry.host}</h2>
        <div className="pw-sub">{sshAddress(entry)}</div>
        <label className="field wide">
          <span>{t('server.password')}</span>
          <input
            type="password"
            autoFocus
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void submit();
              if (e.key === 'Escape') store().closePasswordPrompt();
            }}
          />
        </label>
        <label className="checkbox pw-save">
          <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
          {t('password.save')}
        </label>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => store().closePasswordPrompt()}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={!password} onClick={() => void submit()}>
            {t('sidebar.connect')}
          </button>
        </div>
      </div>
    </div>
  );
}
