// Path and size rules of the SFTP browser.

/** The parent of a remote path; the root for the root, the empty text and top-level entries. */
export function parentPath(path: string): string {
  if (path === '/' || path === '') return '/';
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut <= 0 ? '/' : trimmed.slice(0, cut);
}

/** The last component of a local path, "/" and "\" both separating; the input when there is none. */
export function fileName(path: string): string {
  const last =
    path
      .replace(/[/\\]+$/, '')
      .split(/[/\\]/)
      .pop() ?? '';
  return last === '' ? path : last;
}

/** Bytes in steps of 1024 with one decimal: "1023 B", "1.5 KB", "1.0 GB". */
export function formatSize(bytes: number): string {
  const k = 1024;
  if (bytes < k) return `${bytes} B`;
  if (bytes < k * k) return `${(bytes / k).toFixed(1)} KB`;
  if (bytes < k * k * k) return `${(bytes / k / k).toFixed(1)} MB`;
  return `${(bytes / k / k / k).toFixed(1)} GB`;
}

/** A name inside a remote folder: one "/" between them. */
export function joinRemote(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/** A remote entry's name as the save dialog's default: only its last component, "/" and "\" both
 *  separating, with control characters and ":" (a drive on Windows) made "_"; "download" when
 *  nothing usable is left, so a name such as "../x" or "/etc/cron.d/evil" cannot pick another folder. */
export function saveName(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? '';
  // eslint-disable-next-line no-control-regex
  const safe = last.replace(/[\u0000-\u001f\u007f:]/g, '_');
  return /^\.*$/.test(safe) ? 'download' : safe;
}
