// The sidebar and the dialogs that the root view mounts around the terminal area.

import { PasswordPrompt } from './PasswordPrompt';
import { ServerEditor } from './ServerEditor';
import { SettingsWindow } from './SettingsWindow';
import { SftpBrowser } from './SftpBrowser';
import { SidebarHost } from './SidebarHost';

export function AppSidebar() {
  return <SidebarHost />;
}

// Each draws nothing while it is closed (the editor while no record is open).
export function AppDialogs() {
  return (
    <>
      <ServerEditor />
      <PasswordPrompt />
      <SettingsWindow />
      <SftpBrowser />
    </>
  );
}
