// The modal editor of one saved entry, SSH server or local folder.

import { useState } from 'react';
import { message, openDialog } from '../bridge';
import { jumpChoices, portFromInput, recordToSave, saveProblem, withPickedFolder } from '../editor/rules';
import { PLATFORM } from '../platform';
import { useAppStore, useT } from '../store';
import type { Server } from '../types';
import { Field } from './Field';
import { StartupField } from './StartupField';
import { log } from '../log';

export function ServerEditor() {
  const editing = useAppStore((s) => s.editing);
  return editing ? <EditorWindow initial={editing} /> : null;
}

function EditorWindow({ initial }: { initial: Server }) {
  const t = useT();
  const servers = useAppStore((s) => s.servers);
  const store = useAppStore.getState;
  const [rec, setRec] = useState<Server>(initial);
  const [secret, setSecret] = useState('');
  const [saving, setSaving] = useState(false);
  const set = (patch: Partial<Server>) => setRec((r) => ({ ...r, ...patch }));
  const local = rec.kind === 'local';
  const title = rec.id ? (local ? 'server.editLocal' : 'server.edit') : local ? 'server.newLocal' : 'server.new';

  const browse = async () => {
    const picked = await openDialog({ directory: true, multiple: false, title: t('server.pickFolder') }).catch(
      (e: unknown) => {
        log.debug('open dialog', e);
        return null;
      },
    );
    if (typeof picked === 'string') setRec((r) => withPickedFolder(r, picked));
  };

  const save = async () => {
    const problem = saveProblem(rec);
    if (problem) {
      await message(t(problem)).catch(log.ignore('message'));
      return;
    }
    setSaving(true);
    try {
      await store().upsertServer(recordToSave(rec), secret || undefined);
      store().closeEditor();
    } catch (e) {
      await message(t('server.saveFailed', { err: String(e) })).catch(log.ignore('message'));
    } finally {
      setSaving(false);
    }
  };

  const text = (field: 'name' | 'path' | 'folder' | 'host' | 'user' | 'keyRef' | 'term', placeholder?: string) => (
    <input value={rec[field] ?? ''} placeholder={placeholder} onChange={(e) => set({ [field]: e.target.value })} />
  );

  return (
    <div className="modal-backdrop" onClick={() => store().closeEditor()}>
      <div className="modal" role="dialog" onClick={(e) => e.stopPropagation()}>
        <h2>{t(title)}</h2>
        {!initial.id && (
          <div className="kind-toggle">
            <button type="button" className={!local ? 'active' : undefined} onClick={() => set({ kind: 'ssh' })}>
              {t('server.kindSsh')}
            </button>
            <button type="button" className={local ? 'active' : undefined} onClick={() => set({ kind: 'local' })}>
              {t('server.kindLocal')}
            </button>
          </div>
        )}
        <div className="grid">
          <Field label={t('server.name')}>{text('name', local ? 'my-project' : 'prod-ubuntu')}</Field>
          {local ? (
            <>
              <Field label={t('server.folderPath')} wide>
                <div className="path-pick">
                  {text('path', PLATFORM.folderPathPlaceholder)}
                  <button type="button" className="btn" onClick={() => void browse()}>
                    {t('server.browse')}
                  </button>
                </div>
              </Field>
              <StartupField
                value={rec.startup ?? ''}
                onChange={(v) => set({ startup: v })}
                kind="local"
                label={t('server.startup')}
                t={t}
              />
            </>
          ) : (
            <>
              <Field label={t('server.folder')}>{text('folder', 'Production')}</Field>
              <Field label={t('server.host')} wide>
                {text('host', '1.2.3.4')}
              </Field>
              <Field label={t('server.port')}>
                <input type="number" value={rec.port} onChange={(e) => set({ port: portFromInput(e.target.value) })} />
              </Field>
              <Field label={t('server.user')}>{text('user', 'kestrade')}</Field>
              <Field label={t('server.auth')}>
                <select value={rec.auth} onChange={(e) => set({ auth: e.target.value })}>
                  <option value="key">{t('server.authKey')}</option>
                  <option value="password">{t('server.authPassword')}</option>
                  <option value="agent">{t('server.authAgent')}</option>
                </select>
              </Field>
              {rec.auth === 'key' && (
                <Field label={t('server.keyPath')} wide>
                  {text('keyRef', t('server.keyPathPlaceholder'))}
                </Field>
              )}
              {(rec.auth === 'password' || rec.auth === 'key') && (
                <Field label={t(rec.auth === 'password' ? 'server.password' : 'server.passphrase')} wide>
                  <input
                    type="password"
                    value={secret}
                    placeholder={t('server.secretHint')}
                    onChange={(e) => setSecret(e.target.value)}
                  />
                </Field>
              )}
              <StartupField
                value={rec.startup ?? ''}
                onChange={(v) => set({ startup: v })}
                kind="ssh"
                label={t('server.startup')}
                t={t}
              />
              <Field label={t('server.jump')} wide>
                <select value={rec.jump ?? ''} onChange={(e) => set({ jump: e.target.value || null })}>
                  <option value="">{t('server.jumpNone')}</option>
                  {jumpChoices(servers, rec).map((c) => (
                    <option key={c.id} value={c.id}>
                      {c.label}
                    </option>
                  ))}
                </select>
              </Field>
              <Field label={t('server.term')}>{text('term')}</Field>
              <div className="field">
                <span>{t('server.morvPreset')}</span>
                <label className="checkbox">
                  <input
                    type="checkbox"
                    checked={rec.applyMorvPreset}
                    onChange={(e) => set({ applyMorvPreset: e.target.checked })}
                  />
                  <span>{t('server.morvPresetDesc')}</span>
                </label>
              </div>
            </>
          )}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => store().closeEditor()}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={saving} onClick={() => void save()}>
            {saving ? t('server.saving') : t('common.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
