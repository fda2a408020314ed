// Colour themes of the page and of the terminals, and the remembered choice.

import { log } from '../log';

export type UiColours = {
  '--bg': string;
  '--bg-2': string;
  '--bg-3': string;
  '--bg-hover': string;
  '--border': string;
  '--border-soft': string;
  '--fg': string;
  '--muted': string;
  '--muted-2': string;
  '--accent': string;
  '--accent-2': string;
  '--danger': string;
  '--green': string;
};

/** Terminal palette, under the names of the terminal emulator's theme option. */
export type XtermColours = {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
};

export type Theme = {
  id: string;
  name: string;
  dark: boolean;
  swatch: [string, string];
  ui: UiColours;
  xterm: XtermColours;
};

export const THEME_STORAGE_KEY = 'morvalen.theme';
export const DEFAULT_THEME_ID = 'midnight';

export const THEMES: readonly Theme[] = [
  {
    id: 'midnight',
    name: 'Midnight',
    dark: true,
    swatch: ['#7aa2f7', '#bb9af7'],
    ui: {
      '--bg': '#090b11',
      '--bg-2': '#0d1119',
      '--bg-3': '#141a25',
      '--bg-hover': '#1a2130',
      '--border': '#1e2632',
      '--border-soft': '#171e29',
      '--fg': '#d5dbe5',
      '--muted': '#6b7686',
      '--muted-2': '#8a95a6',
      '--accent': '#7aa2f7',
      '--accent-2': '#bb9af7',
      '--danger': '#f7768e',
      '--green': '#9ece6a',
    },
    xterm: {
      background: '#090b11',
      foreground: '#c9d1d9',
      cursor: '#7aa2f7',
      cursorAccent: '#090b11',
      selectionBackground: '#28324a',
      black: '#15161e',
      red: '#f7768e',
      green: '#9ece6a',
      yellow: '#e0af68',
      blue: '#7aa2f7',
      magenta: '#bb9af7',
      cyan: '#7dcfff',
      white: '#a9b1d6',
      brightBlack: '#414868',
      brightRed: '#f7768e',
      brightGreen: '#9ece6a',
      brightYellow: '#e0af68',
      brightBlue: '#7aa2f7',
      brightMagenta: '#bb9af7',
      brightCyan: '#7dcfff',
      brightWhite: '#c0caf5',
    },
  },
  {
    id: 'neon',
    name: 'Neon',
    dark: true,
    swatch: ['#ff2e97', '#00e5ff'],
    ui: {
      '--bg': '#080510',
      '--bg-2': '#0d0a1a',
      '--bg-3': '#151024',
      '--bg-hover': '#1d1533',
      '--border': '#271a3f',
      '--border-soft': '#1c132e',
      '--fg': '#e6defb',
      '--muted': '#7a6a9c',
      '--muted-2': '#9a86c4',
      '--accent': '#ff2e97',
      '--accent-2': '#00e5ff',
      '--danger': '#ff5555',
      '--green': '#4bff9f',
    },
    xterm: {
      background: '#080510',
      foreground: '#e6defb',
      cursor: '#00e5ff',
      cursorAccent: '#080510',
      selectionBackground: '#3a2159',
      black: '#1a1030',
      red: '#ff2e97',
      green: '#4bff9f',
      yellow: '#f9e94e',
      blue: '#00b7ff',
      magenta: '#c65fff',
      cyan: '#00e5ff',
      white: '#d7cff0',
      brightBlack: '#5a4a80',
      brightRed: '#ff5db1',
      brightGreen: '#7dffbb',
      brightYellow: '#fff58a',
      brightBlue: '#5fd0ff',
      brightMagenta: '#e29bff',
      brightCyan: '#8ff6ff',
      brightWhite: '#ffffff',
    },
  },
  {
    id: 'matrix',
    name: 'Matrix',
    dark: true,
    swatch: ['#39ff14', '#00ff9c'],
    ui: {
      '--bg': '#020604',
      '--bg-2': '#04110a',
      '--bg-3': '#07190f',
      '--bg-hover': '#0b2416',
      '--border': '#12351f',
      '--border-soft': '#0c2517',
      '--fg': '#b8f5c8',
      '--muted': '#3f8a5c',
      '--muted-2': '#5bb37c',
      '--accent': '#39ff14',
      '--accent-2': '#00ff9c',
      '--danger': '#ff5f5f',
      '--green': '#39ff14',
    },
    xterm: {
      background: '#020604',
      foreground: '#7df39a',
      cursor: '#39ff14',
      cursorAccent: '#020604',
      selectionBackground: '#12451f',
      black: '#0a1c12',
      red: '#ff5f5f',
      green: '#39ff14',
      yellow: '#b6ff3c',
      blue: '#2fd6a0',
      magenta: '#57e389',
      cyan: '#00ff9c',
      white: '#9df7b4',
      brightBlack: '#2b6b45',
      brightRed: '#ff8a8a',
      brightGreen: '#7dff5c',
      brightYellow: '#d4ff6e',
      brightBlue: '#5cf0c0',
      brightMagenta: '#8bffb0',
      brightCyan: '#7dffcf',
      brightWhite: '#d6ffe2',
    },
  },
  {
    id: 'dracula',
    name: 'Dracula',
    dark: true,
    swatch: ['#bd93f9', '#ff79c6'],
    ui: {
      '--bg': '#191a21',
      '--bg-2': '#21222c',
      '--bg-3': '#282a36',
      '--bg-hover': '#343746',
      '--border': '#3a3d4d',
      '--border-soft': '#2c2e3b',
      '--fg': '#f8f8f2',
      '--muted': '#6272a4',
      '--muted-2': '#8b9bd4',
      '--accent': '#bd93f9',
      '--accent-2': '#ff79c6',
      '--danger': '#ff5555',
      '--green': '#50fa7b',
    },
    xterm: {
      background: '#191a21',
      foreground: '#f8f8f2',
      cursor: '#ff79c6',
      cursorAccent: '#191a21',
      selectionBackground: '#44475a',
      black: '#21222c',
      red: '#ff5555',
      green: '#50fa7b',
      yellow: '#f1fa8c',
      blue: '#bd93f9',
      magenta: '#ff79c6',
      cyan: '#8be9fd',
      white: '#f8f8f2',
      brightBlack: '#6272a4',
      brightRed: '#ff6e6e',
      brightGreen: '#69ff94',
      brightYellow: '#ffffa5',
      brightBlue: '#d6acff',
      brightMagenta: '#ff92df',
      brightCyan: '#a4ffff',
      brightWhite: '#ffffff',
    },
  },
  {
    id: 'arctic',
    name: 'Arctic',
    dark: true,
    swatch: ['#88c0d0', '#81a1c1'],
    ui: {
      '--bg': '#20242e',
      '--bg-2': '#272c38',
      '--bg-3': '#2e3440',
      '--bg-hover': '#3b4252',
      '--border': '#434c5e',
      '--border-soft': '#353b49',
      '--fg': '#e5e9f0',
      '--muted': '#6a7488',
      '--muted-2': '#8b93a7',
      '--accent': '#88c0d0',
      '--accent-2': '#81a1c1',
      '--danger': '#bf616a',
      '--green': '#a3be8c',
    },
    xterm: {
      background: '#20242e',
      foreground: '#d8dee9',
      cursor: '#88c0d0',
      cursorAccent: '#20242e',
      selectionBackground: '#434c5e',
      black: '#3b4252',
      red: '#bf616a',
      green: '#a3be8c',
      yellow: '#ebcb8b',
      blue: '#81a1c1',
      magenta: '#b48ead',
      cyan: '#88c0d0',
      white: '#e5e9f0',
      brightBlack: '#4c566a',
      brightRed: '#bf616a',
      brightGreen: '#a3be8c',
      brightYellow: '#ebcb8b',
      brightBlue: '#81a1c1',
      brightMagenta: '#b48ead',
      brightCyan: '#8fbcbb',
      brightWhite: '#eceff4',
    },
  },
  {
    id: 'solar',
    name: 'Solar',
    dark: true,
    swatch: ['#268bd2', '#2aa198'],
    ui: {
      '--bg': '#002028',
      '--bg-2': '#002b36',
      '--bg-3': '#073642',
      '--bg-hover': '#0a4655',
      '--border': '#0f4d5c',
      '--border-soft': '#083845',
      '--fg': '#93a1a1',
      '--muted': '#586e75',
      '--muted-2': '#839496',
      '--accent': '#268bd2',
      '--accent-2': '#2aa198',
      '--danger': '#dc322f',
      '--green': '#859900',
    },
    xterm: {
      background: '#002028',
      foreground: '#93a1a1',
      cursor: '#2aa198',
      cursorAccent: '#002028',
      selectionBackground: '#0f4d5c',
      black: '#073642',
      red: '#dc322f',
      green: '#859900',
      yellow: '#b58900',
      blue: '#268bd2',
      magenta: '#d33682',
      cyan: '#2aa198',
      white: '#eee8d5',
      brightBlack: '#586e75',
      brightRed: '#cb4b16',
      brightGreen: '#93a1a1',
      brightYellow: '#657b83',
      brightBlue: '#839496',
      brightMagenta: '#6c71c4',
      brightCyan: '#93a1a1',
      brightWhite: '#fdf6e3',
    },
  },
  {
    id: 'ember',
    name: 'Ember',
    dark: true,
    swatch: ['#fe8019', '#fabd2f'],
    ui: {
      '--bg': '#1b1a17',
      '--bg-2': '#211f1c',
      '--bg-3': '#2a2723',
      '--bg-hover': '#38332c',
      '--border': '#3c352c',
      '--border-soft': '#2c2822',
      '--fg': '#ebdbb2',
      '--muted': '#7c6f5a',
      '--muted-2': '#a89984',
      '--accent': '#fe8019',
      '--accent-2': '#fabd2f',
      '--danger': '#fb4934',
      '--green': '#b8bb26',
    },
    xterm: {
      background: '#1b1a17',
      foreground: '#ebdbb2',
      cursor: '#fe8019',
      cursorAccent: '#1b1a17',
      selectionBackground: '#3c352c',
      black: '#282828',
      red: '#fb4934',
      green: '#b8bb26',
      yellow: '#fabd2f',
      blue: '#83a598',
      magenta: '#d3869b',
      cyan: '#8ec07c',
      white: '#ebdbb2',
      brightBlack: '#928374',
      brightRed: '#fb4934',
      brightGreen: '#b8bb26',
      brightYellow: '#fabd2f',
      brightBlue: '#83a598',
      brightMagenta: '#d3869b',
      brightCyan: '#8ec07c',
      brightWhite: '#fbf1c7',
    },
  },
  {
    id: 'crimson',
    name: 'Crimson',
    dark: true,
    swatch: ['#ff3b3b', '#ff9e64'],
    ui: {
      '--bg': '#0b0606',
      '--bg-2': '#140909',
      '--bg-3': '#1e0e0e',
      '--bg-hover': '#2a1414',
      '--border': '#3a1a1a',
      '--border-soft': '#281212',
      '--fg': '#f0d8d8',
      '--muted': '#8a6a6a',
      '--muted-2': '#b88f8f',
      '--accent': '#ff3b3b',
      '--accent-2': '#ff9e64',
      '--danger': '#ff5555',
      '--green': '#7ac46a',
    },
    xterm: {
      background: '#0b0606',
      foreground: '#f0d8d8',
      cursor: '#ff3b3b',
      cursorAccent: '#0b0606',
      selectionBackground: '#3a1a1a',
      black: '#1e0e0e',
      red: '#ff3b3b',
      green: '#7ac46a',
      yellow: '#ffb454',
      blue: '#ff9e64',
      magenta: '#ff6188',
      cyan: '#e6a0a0',
      white: '#f0d8d8',
      brightBlack: '#6a4a4a',
      brightRed: '#ff6b6b',
      brightGreen: '#9ede8a',
      brightYellow: '#ffd080',
      brightBlue: '#ffbf9b',
      brightMagenta: '#ff8fab',
      brightCyan: '#f0c0c0',
      brightWhite: '#fff0f0',
    },
  },
  {
    id: 'ocean',
    name: 'Ocean',
    dark: true,
    swatch: ['#00b4d8', '#48cae4'],
    ui: {
      '--bg': '#071219',
      '--bg-2': '#0a1a24',
      '--bg-3': '#0f2532',
      '--bg-hover': '#153140',
      '--border': '#1b3a4b',
      '--border-soft': '#122a38',
      '--fg': '#d2e5ee',
      '--muted': '#557a8c',
      '--muted-2': '#7ba2b5',
      '--accent': '#00b4d8',
      '--accent-2': '#48cae4',
      '--danger': '#ef6f6c',
      '--green': '#6fd08c',
    },
    xterm: {
      background: '#071219',
      foreground: '#c8dde8',
      cursor: '#00b4d8',
      cursorAccent: '#071219',
      selectionBackground: '#1b4356',
      black: '#0f2532',
      red: '#ef6f6c',
      green: '#6fd08c',
      yellow: '#f4d35e',
      blue: '#118ab2',
      magenta: '#9d84c7',
      cyan: '#48cae4',
      white: '#c8dde8',
      brightBlack: '#3f6274',
      brightRed: '#ff8f8c',
      brightGreen: '#8fe0ac',
      brightYellow: '#ffe38a',
      brightBlue: '#3aa8d0',
      brightMagenta: '#b8a0e0',
      brightCyan: '#7adcf0',
      brightWhite: '#eaf6fb',
    },
  },
  {
    id: 'sakura',
    name: 'Sakura',
    dark: true,
    swatch: ['#f7768e', '#e0a3c4'],
    ui: {
      '--bg': '#16101a',
      '--bg-2': '#1c1421',
      '--bg-3': '#251a2c',
      '--bg-hover': '#302238',
      '--border': '#3a2a44',
      '--border-soft': '#2a1e32',
      '--fg': '#ecdff0',
      '--muted': '#82688f',
      '--muted-2': '#a98ab8',
      '--accent': '#f7768e',
      '--accent-2': '#e0a3c4',
      '--danger': '#ff5c7a',
      '--green': '#95d5a5',
    },
    xterm: {
      background: '#16101a',
      foreground: '#ecdff0',
      cursor: '#f7768e',
      cursorAccent: '#16101a',
      selectionBackground: '#442e50',
      black: '#251a2c',
      red: '#ff5c7a',
      green: '#95d5a5',
      yellow: '#f0c987',
      blue: '#9d84c7',
      magenta: '#f7768e',
      cyan: '#a8d8e0',
      white: '#ecdff0',
      brightBlack: '#5c4868',
      brightRed: '#ff85a0',
      brightGreen: '#b5eac2',
      brightYellow: '#ffdfa5',
      brightBlue: '#b8a0e0',
      brightMagenta: '#ff9db2',
      brightCyan: '#c5ecf2',
      brightWhite: '#faf2fc',
    },
  },
  {
    id: 'mono',
    name: 'Mono',
    dark: true,
    swatch: ['#c0c0c0', '#7a7a7a'],
    ui: {
      '--bg': '#0a0a0a',
      '--bg-2': '#101010',
      '--bg-3': '#1a1a1a',
      '--bg-hover': '#242424',
      '--border': '#2b2b2b',
      '--border-soft': '#1e1e1e',
      '--fg': '#dcdcdc',
      '--muted': '#6e6e6e',
      '--muted-2': '#929292',
      '--accent': '#c0c0c0',
      '--accent-2': '#7a7a7a',
      '--danger': '#e05555',
      '--green': '#8fbf8f',
    },
    xterm: {
      background: '#0a0a0a',
      foreground: '#d4d4d4',
      cursor: '#c0c0c0',
      cursorAccent: '#0a0a0a',
      selectionBackground: '#333333',
      black: '#1a1a1a',
      red: '#e05555',
      green: '#8fbf8f',
      yellow: '#d0c080',
      blue: '#9ab0c8',
      magenta: '#b8a0b8',
      cyan: '#90c0c0',
      white: '#d4d4d4',
      brightBlack: '#555555',
      brightRed: '#ff7a7a',
      brightGreen: '#aad8aa',
      brightYellow: '#e8dca0',
      brightBlue: '#b8cce0',
      brightMagenta: '#d0bcd0',
      brightCyan: '#b0dcdc',
      brightWhite: '#f5f5f5',
    },
  },
  {
    id: 'paper',
    name: 'Paper (light)',
    dark: false,
    swatch: ['#3b6ea5', '#8250df'],
    ui: {
      '--bg': '#f4f1ea',
      '--bg-2': '#ece8df',
      '--bg-3': '#e3ddd0',
      '--bg-hover': '#dad2c2',
      '--border': '#d3cbb9',
      '--border-soft': '#ddd6c6',
      '--fg': '#2b2b2b',
      '--muted': '#8f887a',
      '--muted-2': '#6b6559',
      '--accent': '#3b6ea5',
      '--accent-2': '#8250df',
      '--danger': '#c0392b',
      '--green': '#4b8b3b',
    },
    xterm: {
      background: '#faf8f3',
      foreground: '#383838',
      cursor: '#3b6ea5',
      cursorAccent: '#faf8f3',
      selectionBackground: '#cfe0f5',
      black: '#3b3b3b',
      red: '#c0392b',
      green: '#4b8b3b',
      yellow: '#a8791a',
      blue: '#3b6ea5',
      magenta: '#8250df',
      cyan: '#2a8a8a',
      white: '#d8d0c0',
      brightBlack: '#8f887a',
      brightRed: '#d0493b',
      brightGreen: '#5b9b4b',
      brightYellow: '#b8892a',
      brightBlue: '#4b7eb5',
      brightMagenta: '#9260ef',
      brightCyan: '#3a9a9a',
      brightWhite: '#2b2b2b',
    },
  },
];

/** The theme with exactly this id, else the first theme. */
export function findTheme(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export function loadThemeId(): string {
  try {
    const stored = localStorage.getItem(THEME_STORAGE_KEY);
    if (stored !== null && THEMES.some((t) => t.id === stored)) return stored;
  } catch (e) {
    log.debug('theme: unreadable storage, the default applies', e);
  }
  return DEFAULT_THEME_ID;
}

export function saveThemeId(id: string): void {
  try {
    localStorage.setItem(THEME_STORAGE_KEY, id);
  } catch (e) {
    log.debug('theme: not remembered', e);
  }
}

/** Writes the theme's colours onto the root element, with its id and darkness as data attributes. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  for (const [name, value] of Object.entries(theme.ui)) {
    root.style.setProperty(name, value);
  }
  root.setAttribute('data-theme', theme.id);
  root.setAttribute('data-dark', theme.dark ? 'true' : 'false');
  // Native controls (select lists, number spinners) are drawn light unless told otherwise.
  root.style.colorScheme = theme.dark ? 'dark' : 'light';
}
