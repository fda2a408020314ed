// Items of the sidebar's context menus, in order.

import type { Server } from '../types';

export type EntryAction = 'activate' | 'files' | 'pin' | 'edit' | 'ungroup' | 'delete';
export type SpaceAction = 'addServer' | 'addLocal' | 'newGroup' | 'import' | 'localShell';

export interface MenuItem<A> {
  label: string;
  action: A;
  /** A separator goes before the item. */
  sep?: boolean;
}

export function entryMenuItems(server: Server, pinned: boolean): MenuItem<EntryAction>[] {
  const ssh = server.kind !== 'local';
  const items: MenuItem<EntryAction>[] = [{ label: ssh ? 'sidebar.connect' : 'sidebar.open', action: 'activate' }];
  if (ssh) items.push({ label: 'sidebar.files', action: 'files' });
  items.push({ label: pinned ? 'tab.unpin' : 'tab.pin', action: 'pin' });
  items.push({ label: 'sidebar.editServer', action: 'edit' });
  if (server.folder) items.push({ label: 'folder.removeFrom', action: 'ungroup' });
  items.push({ label: 'sidebar.deleteServer', action: 'delete', sep: true });
  return items;
}

export const SPACE_MENU_ITEMS: readonly MenuItem<SpaceAction>[] = [
  { label: 'connect.addServer', action: 'addServer' },
  { label: 'connect.addLocal', action: 'addLocal' },
  { label: 'folder.new', action: 'newGroup' },
  { label: 'ssh.import', action: 'import' },
  { label: 'connect.localShell', action: 'localShell', sep: true },
];
