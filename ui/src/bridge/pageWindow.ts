// The window's own boxes and links, through the host: alert and confirm become native
// boxes, and web, mail and telephone links meant for a new window go to the system.

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

const quiet = () => {};
const text = (m: unknown) => (m === undefined ? '' : String(m));

const EXTERNAL = ['http:', 'https:', 'mailto:', 'tel:'];

export function installPageWindow(win: Window, invoke: Invoke): void {
  // alert: a native box, not waited for. confirm: a native box too, whose answer arrives
  // asynchronously: confirm() returns a promise of true (OK) or false.
  win.alert = (message?: unknown) => {
    invoke('plugin:dialog|message', { message: text(message) }).catch(quiet);
  };
  // The answer of a confirm() asked in the running task. Code that asks and then opens a
  // window in one go (if (confirm(..)) window.open()...) takes the promise for a yes; the
  // window it opens waits for the real answer.
  let asked: Promise<boolean> | null = null;
  win.confirm = ((message?: string) => {
    const answer = invoke('plugin:dialog|confirm', { message: text(message) }).then(
      (v) => v === true,
      () => false,
    );
    asked = answer;
    queueMicrotask(() => {
      if (asked === answer) asked = null;
    });
    return answer;
  }) as unknown as Window['confirm'];

  const external = (href: string): string | null => {
    try {
      const u = new URL(href, win.location.href);
      return EXTERNAL.includes(u.protocol) ? u.href : null;
    } catch {
      return null;
    }
  };
  const openUrl = (url: string) => invoke('plugin:opener|open_url', { url }).catch(quiet);

  win.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el): el is HTMLAnchorElement => el instanceof HTMLAnchorElement && !!el.href);
    if (!a) return;
    const url = external(a.href);
    if (!url) return;
    if (a.target === '_blank' || e.ctrlKey || e.shiftKey) {
      e.preventDefault();
      void openUrl(url);
    }
  });

  // window.open(url) hands a web, mail or telephone URL to the system; any other URL opens
  // nothing. Without a URL (or with a blank one) it returns a stand-in window whose first
  // address, set through its location, is handled the same way. Either waits for the
  // answer of a question asked just before, and opens only on OK.
  const blank = (href: unknown) =>
    href === undefined || href === null || String(href) === '' || String(href) === 'about:blank';
  win.open = ((href?: string | URL) => {
    const gate = asked ?? Promise.resolve(true);
    let gone = false;
    const go = (to: unknown) => {
      if (gone) return;
      gone = true;
      const url = external(String(to));
      if (url) void gate.then((ok) => ok && openUrl(url));
    };
    if (!blank(href)) {
      go(href);
      return null;
    }
    const location = Object.freeze({
      get href() {
        return 'about:blank';
      },
      set href(to: string) {
        go(to);
      },
      assign: (to: string) => go(to),
      replace: (to: string) => go(to),
      toString: () => 'about:blank',
    });
    let closed = false;
    const stand = {
      opener: null,
      get location() {
        return location;
      },
      set location(to: unknown) {
        go(to);
      },
      get closed() {
        return closed;
      },
      close() {
        closed = gone = true;
      },
      focus: quiet,
      blur: quiet,
    };
    return Object.seal(stand);
  }) as unknown as Window['open'];
}
