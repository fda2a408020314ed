// Settings: about the program, a short manual and the configuration file.

import { message, openPath } from '../bridge';
import { parentFolder } from '../settings/rules';
import { log } from '../log';

const MANUAL = ['servers', 'local', 'quick', 'folders', 'tabs', 'sftp', 'agent', 'paste', 'palette'];

export function AboutSettings({ t, configPath }: { t: (key: string) => string; configPath: string }) {
  const open = (path: string) => openPath(path).catch((e) => message(String(e)).catch(log.ignore('message')));
  return (
    <>
      <h2>
        Morvalen <span className="about-kr">모르발렌</span>
      </h2>
      <p className="about-text">{t('settings.aboutText')}</p>
      <h3>{t('manual.title')}</h3>
      <ol className="manual-list">
        {MANUAL.map((m) => (
          <li key={m}>
            <b>{t(`manual.${m}T`)}</b> — {t(`manual.${m}B`)}
          </li>
        ))}
      </ol>
      <h3>{t('settings.configFile')}</h3>
      <div className="config-file">
        <code className="config-path" title={configPath}>
          {configPath || '…'}
        </code>
        <div className="config-actions">
          <button type="button" className="btn" disabled={!configPath} onClick={() => void open(configPath)}>
            {t('settings.configOpen')}
          </button>
          <button
            type="button"
            className="btn"
            disabled={!configPath}
            onClick={() => void open(parentFolder(configPath))}
          >
            {t('settings.configReveal')}
          </button>
        </div>
      </div>
      <p className="setting-hint">{t('settings.configHint')}</p>
    </>
  );
}
