// The sidebar and the dialogs that the root view mounts around the terminal area.

export function AppSidebar() {
  return null;
}

export function AppDialogs() {
  return null;
}
