// The terminal panes of one tab. Each pane is rendered once for its whole life
// into a host element of its own, which follows the pane's slot in the tree.

import { useLayoutEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { listPanes, type Pane, type Tab } from '../layout';
import { watchPaneSlot } from '../views/paneSlots';
import { TerminalPane } from './TerminalPane';

export function PaneLayer({ tab, tabActive }: { tab: Tab; tabActive: boolean }) {
  const panes = listPanes(tab.layout);
  const multi = panes.length > 1;
  return (
    <>
      {panes.map((p) => (
        <PaneHost
          key={p.id}
          tabId={tab.id}
          pane={p}
          tabActive={tabActive}
          focused={p.id === tab.activePaneId}
          multi={multi}
        />
      ))}
    </>
  );
}

interface HostProps {
  tabId: string;
  pane: Pane;
  tabActive: boolean;
  focused: boolean;
  multi: boolean;
}

function PaneHost(props: HostProps) {
  const [host] = useState(() => {
    const el = document.createElement('div');
    el.className = 'pane-host';
    return el;
  });
  useLayoutEffect(
    () =>
      watchPaneSlot(props.pane.id, (slot) => {
        if (slot && host.parentElement !== slot) slot.appendChild(host);
      }),
    [props.pane.id, host],
  );
  useLayoutEffect(() => () => host.remove(), [host]);
  return createPortal(<TerminalPane {...props} />, host);
}
