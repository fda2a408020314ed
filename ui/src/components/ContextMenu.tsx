// A context menu at the pointer, kept inside the window.

import { useMenuPosition, type Point } from '../menuPosition';
import type { MenuItem } from '../sidebar/menus';

interface Props<A> {
  at: Point;
  items: readonly MenuItem<A>[];
  t: (key: string) => string;
  onPick(action: A): void;
}

export function ContextMenu<A extends string>({ at, items, t, onPick }: Props<A>) {
  const { menuRef, menuPos } = useMenuPosition(at);
  const pos = menuPos ?? at;
  return (
    <div className="tab-menu" ref={menuRef} role="menu" style={{ position: 'fixed', left: pos.x, top: pos.y }}>
      {items.map((item) => (
        <div key={item.action} style={{ display: 'contents' }}>
          {item.sep && <div className="menu-sep" />}
          <button type="button" role="menuitem" onClick={() => onPick(item.action)}>
            {t(item.label)}
          </button>
        </div>
      ))}
    </div>
  );
}
