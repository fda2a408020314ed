// Records shared with the back end, in the JSON form of its replies and arguments.

export interface Server {
  id: string;
  kind: string; // "ssh" | "local"
  name: string;
  folder?: string | null;
  path?: string | null;
  host: string;
  port: number;
  user: string;
  auth: string; // "key" | "password" | "agent"
  keyRef?: string | null;
  jump?: string | null;
  term: string;
  startup?: string | null;
  applyMorvPreset: boolean;
  tags: string[];
}

export interface Folder {
  name: string;
}

export interface Settings {
  theme: string;
  font: string;
  fontSize: number;
  scrollback: number;
  cursorStyle: string;
  cursorBlink: boolean;
  copyOnSelect: boolean;
  lineHeight: number;
  termPadBottom: number;
  rightClick: string;
  defaultShell: string;
  restoreSessions: boolean;
  startupMode: string;
  pinnedServers: string[];
  keybinds: Record<string, string>;
  autoReconnect: boolean;
  visualBell: boolean;
  agentDetect: boolean;
  notifyEnabled: boolean;
  notifyAgentsOnly: boolean;
  pasteUpload: boolean;
}

export interface Config {
  version: number;
  settings: Settings;
  folders: Folder[];
  servers: Server[];
}

// The arguments of ssh_connect and local_connect as plain object types, so that they pass
// where any record of values is taken.
export type ConnectParams = {
  host: string;
  port: number;
  user: string;
  auth: string;
  password?: string;
  keyPath?: string;
  passphrase?: string;
  term?: string;
  startup?: string | null;
  applyMorvPreset?: boolean;
  jumpServerId?: string;
  cols?: number;
  rows?: number;
  serverId?: string;
};

export type LocalParams = {
  cols?: number;
  rows?: number;
  startup?: string | null;
  shell?: string | null;
  cwd?: string | null;
};

export interface UsageToday {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  costUsd: number;
  messages: number;
  found: boolean;
}

export interface SftpEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  mtime: number;
}

export interface SftpSession {
  id: string;
  home: string;
}

/** Why a session ended: its shell exited, its connection failed, or the page ended it. */
export type CloseReason = 'eof' | 'closed' | 'disconnected';

export type PaneStatus = 'connecting' | 'connected' | 'error' | 'closed';

export type AgentState = 'idle' | 'working' | 'waiting' | 'stalled';
