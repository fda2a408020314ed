// Settings: about the program, a short manual and the configuration file.

import { message, openPath } from '../bridge';
import { parentFolder } from '../settings/rules';

const MANUAL = ['servers', 'local', 'quick', 'folders', 'tabs', 'sftp', 'agent', 'paste', 'palette'];

export function AboutSettings({ t, configPath }: { t: (key: string) => string; configPath: string }) {
  const open = (path: string) => openPath(path).catch((e) => message(String(e)).catch(() => {}));
  return (
    <>
      <h2>
        Morvalen <span className="about-kr">모르발렌</span>
      </h2>
      <p>{t('settings.aboutText')}</p>
      <h3>{t('manual.title')}</h3>
      <ol className="manual">
        {MANUAL.map((m) => (
          <li key={m}>
            <b>{t(`manual.${m}T`)}</b> — {t(`manual.${m}B`)}
          </li>
        ))}
      </ol>
      <h3>{t('settings.configFile')}</h3>
      <code title={configPath}>{configPath || '…'}</code>
      <div className="settings-buttons">
        <button type="button" disabled={!configPath} onClick={() => void open(configPath)}>
          {t('settings.configOpen')}
        </button>
        <button type="button" disabled={!configPath} onClick={() => void open(parentFolder(configPath))}>
          {t('settings.configReveal')}
        </button>
      </div>
      <p className="settings-hint">{t('settings.configHint')}</p>
    </>
  );
}
