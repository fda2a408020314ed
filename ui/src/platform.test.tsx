import { vi } from 'vitest';
vi.mock('./bridge', () => import('./test/fakeBridge'));
import { act, render } from '@testing-library/react';
import { counterparts, detectPlatform, platformTextKey, PLATFORM } from './platform';
import { resetAppStore, useAppStore, useT } from './store';
import { translate } from './resources/i18n';

describe('platform counterparts', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15', 'linux'],
    [
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Edg/120.0',
      'windows',
    ],
    ['', 'linux'],
  ])('%s is %s', (ua, want) => {
    expect(detectPlatform(ua)).toBe(want);
  });

  it('gives the Windows texts on Windows and the counterparts on Linux', () => {
    const win = counterparts('windows');
    const linux = counterparts('linux');
    expect([win.newShellTitle, linux.newShellTitle]).toEqual(['PowerShell', 'Shell']);
    expect(win.shellChoices.map((c) => c.value)).toEqual(['pwsh.exe', 'powershell.exe', 'cmd.exe', 'wsl.exe']);
    expect(linux.shellChoices.map((c) => c.value)).toEqual(['bash', 'zsh', 'fish', 'sh']);
    expect([win.localIcon, linux.localIcon]).toEqual(['windows', 'terminal']);
    expect(platformTextKey('settings.contextMenu', win)).toBe('settings.contextMenu');
    expect(platformTextKey('settings.contextMenu', linux)).toBe('settings.contextMenu.linux');
    expect(platformTextKey('common.save', linux)).toBe('common.save');
  });

  it('every Linux counterpart key has a text in every language', () => {
    for (const key of counterparts('linux').textKeys) {
      for (const locale of ['ko', 'en', 'zh', 'ja']) {
        expect(translate(locale, `${key}.linux`)).not.toBe(`${key}.linux`);
      }
    }
  });

  it('the test machine is Linux', () => {
    expect(PLATFORM.platform).toBe('linux');
  });
});

describe('useT', () => {
  it('translates in the current language, follows a change, and uses the counterparts', () => {
    resetAppStore();
    useAppStore.setState({ locale: 'en' });
    const seen: ((k: string) => string)[] = [];
    function Probe() {
      const t = useT();
      seen.push(t);
      return (
        <span data-testid="t">{`${t('common.cancel')}|${t('settings.contextMenu')}|${t('app.confirmQuit', { n: 2 })}`}</span>
      );
    }
    const view = render(<Probe />);
    expect(view.getByTestId('t').textContent).toBe(
      `Cancel|${translate('en', 'settings.contextMenu.linux')}|${translate('en', 'app.confirmQuit', { n: 2 })}`,
    );
    view.rerender(<Probe />);
    expect(seen[1]).toBe(seen[0]);
    act(() => useAppStore.getState().setLocale('ko'));
    expect(view.getByTestId('t').textContent!.split('|')[0]).toBe(translate('ko', 'common.cancel'));
    expect(seen[seen.length - 1]).not.toBe(seen[0]);
  });
});
