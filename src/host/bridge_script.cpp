#include "host/bridge_script.hpp"

namespace morvalen::host {
namespace {

// window.__morvalen: invoke(cmd, args) -> Promise, listen(event, handler) -> id,
// unlisten(id), ack(counts) for the session output the page has taken. window.__morvalen_host
// is what the host calls: emit a batch of events in order, answer a batch of calls, and ask
// whether an event has a listener.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__morvalen) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morvalen;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const TOKEN = '@TOKEN@';

  // Calls wait here for their answers. Their names are this page's own, so that an
  // answer meant for a page that is gone settles nothing here.
  const pending = new Map();
  const PAGE = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
  let nextCall = 1;
  const message = (e) => String(e && e.message ? e.message : e);

  function invoke(cmd, args) {
    const id = PAGE + '.' + nextCall++;
    let body;
    try {
      body = JSON.stringify({ t: TOKEN, id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(message(e));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post(body);
      } catch (e) {
        pending.delete(id);
        reject(message(e));
      }
    });
  }
  // answers: [[id, text of { ok, value } or { ok: false, error }], ...]
  function answer(answers) {
    for (const [id, text] of answers) {
      const call = pending.get(id);
      if (!call) continue;
      pending.delete(id);
      try {
        const r = JSON.parse(text);
        if (r.ok) call.resolve(r.value);
        else call.reject(r.error);
      } catch (e) {
        call.reject(message(e));
      }
    }
  }

  const listeners = new Map();
  let nextId = 1;
  // The host holds these events until the page listens for them.
  const HELD = ['open-cwd'];
  function listen(event, fn) {
    const id = nextId++;
    listeners.set(id, { event: String(event), fn });
    if (HELD.includes(String(event))) post(JSON.stringify({ t: TOKEN, listening: String(event) }));
    return id;
  }
  function unlisten(id) {
    listeners.delete(id);
  }
  // counts: { sessionId: bytes } of session output the page's terminals have taken.
  function ack(counts) {
    post(JSON.stringify({ t: TOKEN, ack: counts }));
  }
  function emit(batch) {
    for (const [event, payload] of batch) {
      for (const l of Array.from(listeners.values())) {
        if (l.event !== event) continue;
        try {
          l.fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }
  function hasListener(event) {
    for (const l of listeners.values()) if (l.event === event) return true;
    return false;
  }

  Object.defineProperty(window, '__morvalen', { value: Object.freeze({ invoke, listen, unlisten, ack }) });
  Object.defineProperty(window, '__morvalen_host', { value: Object.freeze({ emit, answer, hasListener }) });

  const quiet = () => {};
  const text = (m) => (m === undefined ? '' : String(m));
  // alert: a native box, not waited for. confirm: a native box too, whose answer
  // arrives asynchronously: confirm() returns a promise of true (OK) or false.
  window.alert = function (message) {
    invoke('plugin:dialog|message', { message: text(message) }).catch(quiet);
  };
  // The answer of a confirm() asked in the running task. Code that asks and then
  // opens a window in one go (if (confirm(..)) window.open()...) takes the promise
  // for a yes; the window it opens waits for the real answer.
  let asked = null;
  window.confirm = function (message) {
    const answer = invoke('plugin:dialog|confirm', { message: text(message) }).then((v) => v === true, () => false);
    asked = answer;
    queueMicrotask(() => {
      if (asked === answer) asked = null;
    });
    return answer;
  };

  // Web, mail and telephone links meant for a new window go to the system.
  const EXTERNAL = ['http:', 'https:', 'mailto:', 'tel:'];
  const external = (href) => {
    try {
      const u = new URL(href, window.location.href);
      return EXTERNAL.includes(u.protocol) ? u.href : null;
    } catch (e) {
      return null;
    }
  };
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
    if (!a) return;
    const url = external(a.href);
    if (!url) return;
    if (a.target === '_blank' || e.ctrlKey || e.shiftKey) {
      e.preventDefault();
      invoke('plugin:opener|open_url', { url }).catch(quiet);
    }
  });
  // window.open(url) hands a web, mail or telephone URL to the system; any other URL
  // opens nothing. Without a URL (or with a blank one) it returns a stand-in window
  // whose first address, set through its location, is handled the same way. Either
  // waits for the answer of a question asked just before, and opens only on OK.
  const blank = (href) => href === undefined || href === null || String(href) === '' || String(href) === 'about:blank';
  window.open = function (href) {
    const gate = asked || Promise.resolve(true);
    let gone = false;
    const go = (to) => {
      if (gone) return;
      gone = true;
      const url = external(String(to));
      if (url) gate.then((ok) => ok && invoke('plugin:opener|open_url', { url }).catch(quiet));
    };
    if (!blank(href)) {
      go(href);
      return null;
    }
    const location = Object.freeze({
      get href() {
        return 'about:blank';
      },
      set href(to) {
        go(to);
      },
      assign: (to) => go(to),
      replace: (to) => go(to),
      toString: () => 'about:blank',
    });
    let closed = false;
    const stand = {
      opener: null,
      get location() {
        return location;
      },
      set location(to) {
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
  };
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view token) {
    std::string s(kScript);
    const std::string_view mark = "@TOKEN@";
    s.replace(s.find(mark), mark.size(), token);
    return s;
}

}  // namespace morvalen::host
