// The terminal brings its scroll area (the scrollbar's height and position) up to date
// for every line that scrolls in. While the scrollback grows, both change with every
// line, and that update cost several times what parsing the line did: a flood after
// `clear` ran at a fraction of its speed until the scrollback was full again.
//
// Here the updates asked for while a piece of output is parsed are made once, when it
// has been parsed: the scroll area is up to date before the page handles anything else
// (a wheel turn reads its position). Outside parsing it is brought up to date at once,
// as before.
//
// This reaches into the terminal's parser and viewport, which its API does not show: if
// they do not look as expected nothing is changed.

import type { Terminal } from '@xterm/xterm';

interface Viewport {
  _sync(ydisp?: number): void;
}

interface InputHandler {
  parse(...args: unknown[]): unknown;
}

export function syncViewportPerParse(term: Terminal): void {
  const core = (term as unknown as { _core?: { _viewport?: Viewport; _inputHandler?: InputHandler } })._core;
  const viewport = core?._viewport;
  const handler = core?._inputHandler;
  const sync = viewport?._sync;
  const parse = handler?.parse;
  if (!viewport || !handler || typeof sync !== 'function' || typeof parse !== 'function') return;
  let parsing = false;
  let due = false;
  // The buffer's scroll calls it without an argument; the viewport's own queued sync
  // with one.
  viewport._sync = function (this: Viewport, ...args: [number?]) {
    if (parsing && !args.length) due = true;
    else sync.apply(this, args);
  };
  handler.parse = function (this: InputHandler, ...args: unknown[]) {
    parsing = true;
    try {
      return parse.apply(this, args);
    } finally {
      parsing = false;
      if (due) {
        due = false;
        sync.call(viewport);
      }
    }
  };
}
