// Chooses the sidebar's view: the full column, the rail, or the rail with the
// column shown over the content while the pointer is on it (auto-hide).

import { useState } from 'react';
import { useAppStore } from '../store';
import { ServerRail } from './ServerRail';
import { ServerSidebar } from './ServerSidebar';

export function SidebarHost() {
  const autoHide = useAppStore((s) => s.autoHide);
  const mode = useAppStore((s) => s.sidebarMode);
  const [peek, setPeek] = useState(false);
  if (!autoHide) return mode === 'full' ? <ServerSidebar /> : <ServerRail />;
  return (
    <div className="sidebar-host" onMouseLeave={() => setPeek(false)}>
      <div onMouseEnter={() => setPeek(true)}>
        <ServerRail />
      </div>
      {peek && (
        <div className="sidebar-peek">
          <ServerSidebar overlay />
        </div>
      )}
    </div>
  );
}
