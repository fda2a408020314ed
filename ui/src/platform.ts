// Texts and choices that name Windows things, with their Linux counterparts.
// The page tells the two apart by its user agent; nothing else in the UI asks.

export type PlatformName = 'windows' | 'linux';

export interface ShellChoice {
  /** The `defaultShell` value; the empty text means automatic. */
  value: string;
  label: string;
}

export interface Counterparts {
  platform: PlatformName;
  /** Title of a new local shell tab. */
  newShellTitle: string;
  /** Default-shell choices after the automatic one (labelled by "settings.shellAuto"). */
  shellChoices: ShellChoice[];
  /** Icon of local entries in the sidebar and the drop overlay. */
  localIcon: 'windows' | 'terminal';
  /** Placeholder of a local folder's path in the server editor. */
  folderPathPlaceholder: string;
  /** Translation keys that have a counterpart under key + ".linux". */
  textKeys: readonly string[];
}

export function detectPlatform(userAgent: string): PlatformName {
  return /Windows/i.test(userAgent) ? 'windows' : 'linux';
}

export function counterparts(platform: PlatformName): Counterparts {
  if (platform === 'windows') {
    return {
      platform,
      newShellTitle: 'PowerShell',
      shellChoices: [
        { value: 'pwsh.exe', label: 'PowerShell 7 (pwsh)' },
        { value: 'powershell.exe', label: 'Windows PowerShell' },
        { value: 'cmd.exe', label: 'cmd' },
        { value: 'wsl.exe', label: 'WSL' },
      ],
      localIcon: 'windows',
      folderPathPlaceholder: 'C:\\dev\\my-project',
      textKeys: [],
    };
  }
  return {
    platform,
    newShellTitle: 'Shell',
    shellChoices: [
      { value: 'bash', label: 'bash' },
      { value: 'zsh', label: 'zsh' },
      { value: 'fish', label: 'fish' },
      { value: 'sh', label: 'sh' },
    ],
    localIcon: 'terminal',
    folderPathPlaceholder: '~/dev/my-project',
    textKeys: ['settings.shellAuto', 'settings.contextMenu', 'server.keyPathPlaceholder'],
  };
}

export const PLATFORM: Counterparts = counterparts(
  detectPlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent),
);

/** The key to look up for a text: its ".linux" counterpart where one exists. */
export function platformTextKey(key: string, p: Counterparts = PLATFORM): string {
  return p.textKeys.includes(key) ? `${key}.linux` : key;
}
