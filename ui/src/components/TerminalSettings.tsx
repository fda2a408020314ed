// Settings: cursor, agent detection, notifications, behaviour, the folder verb,
// screenshot paste and scrollback.

import { api } from '../api';
import { message } from '../bridge';
import { confirmDialog } from '../confirm';
import { PLATFORM } from '../platform';
import { clearTarget } from '../settings/rules';
import { useAppStore } from '../store';
import type { Settings } from '../types';
import type { SectionProps } from './AppearanceSettings';
import { log } from '../log';

type Flag = { [K in keyof Settings]: Settings[K] extends boolean ? K : never }[keyof Settings];

interface Props extends SectionProps {
  verbInstalled: boolean;
  setVerbInstalled(v: boolean): void;
}

export function TerminalSettings({ settings, update, t, verbInstalled, setVerbInstalled }: Props) {
  const check = (field: Flag, label: string, disabled = false) => (
    <label className="setting-check">
      <input
        type="checkbox"
        checked={settings[field]}
        disabled={disabled}
        onChange={(e) => update({ [field]: e.target.checked })}
      />
      {t(label)}
    </label>
  );

  const switchVerb = async (enabled: boolean) => {
    try {
      await api.setContextMenu(enabled);
      setVerbInstalled(enabled);
    } catch (e) {
      await message(String(e)).catch(log.ignore('message'));
    }
  };

  const clearImages = async () => {
    const { tabs, activeTabId } = useAppStore.getState();
    const target = clearTarget(tabs, activeTabId);
    if (!(await confirmDialog(t('paste.clearConfirm', { target: target ? target.name : t('paste.local') })))) return;
    try {
      const n = await api.clearPasteImages(target?.serverId);
      await message(t('paste.cleared', { n })).catch(log.ignore('message'));
    } catch (e) {
      await message(String(e)).catch(log.ignore('message'));
    }
  };

  const choice = (field: 'cursorStyle' | 'rightClick' | 'defaultShell', options: readonly [string, string][]) => (
    <select value={settings[field]} onChange={(e) => update({ [field]: e.target.value })}>
      {options.map(([value, label]) => (
        <option key={value} value={value}>
          {label}
        </option>
      ))}
    </select>
  );

  return (
    <>
      <h3>{t('settings.cursor')}</h3>
      <label className="setting-row">
        <span>{t('settings.cursorStyle')}</span>
        {choice('cursorStyle', [
          ['bar', t('settings.cursorBar')],
          ['block', t('settings.cursorBlock')],
          ['underline', t('settings.cursorUnderline')],
        ])}
      </label>
      {check('cursorBlink', 'settings.cursorBlink')}
      <h3>{t('settings.ai')}</h3>
      {check('agentDetect', 'settings.agentDetect')}
      <h3>{t('settings.notifications')}</h3>
      {check('notifyEnabled', 'settings.notifyEnabled', !settings.agentDetect)}
      {check('notifyAgentsOnly', 'settings.notifyAgentsOnly', !settings.notifyEnabled)}
      <h3>{t('settings.behavior')}</h3>
      <label className="setting-row">
        <span>{t('settings.rightClick')}</span>
        {choice('rightClick', [
          ['menu', t('settings.rcMenu')],
          ['paste', t('settings.rcPaste')],
          ['smart', t('settings.rcSmart')],
        ])}
      </label>
      <label className="setting-row">
        <span>{t('settings.defaultShell')}</span>
        {choice('defaultShell', [
          ['', t('settings.shellAuto')],
          ...PLATFORM.shellChoices.map((c): [string, string] => [c.value, c.label]),
        ])}
      </label>
      {check('copyOnSelect', 'settings.copyOnSelect')}
      {check('autoReconnect', 'settings.autoReconnect')}
      {check('visualBell', 'settings.visualBell')}
      <label className="setting-check">
        <input type="checkbox" checked={verbInstalled} onChange={(e) => void switchVerb(e.target.checked)} />
        {t('settings.contextMenu')}
      </label>
      <h3>{t('paste.section')}</h3>
      {check('pasteUpload', 'paste.setting')}
      <p className="setting-hint">{t('paste.settingHint')}</p>
      <button type="button" className="btn danger-outline paste-clear" onClick={() => void clearImages()}>
        {t('paste.clearBtn')}
      </button>
      <label className="setting-row">
        <span>{`${t('settings.scrollback')} — ${settings.scrollback.toLocaleString()} ${t('settings.lines')}`}</span>
        <input
          type="range"
          min={1000}
          max={500000}
          step={1000}
          value={settings.scrollback}
          onChange={(e) => update({ scrollback: Number(e.target.value) })}
        />
      </label>
    </>
  );
}
