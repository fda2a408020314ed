// The pane's context menu, kept inside the window; any click elsewhere or leaving the window closes it.

import { useEffect } from 'react';
import { useMenuPosition, type Point } from '../menuPosition';
import { useT } from '../store';

export interface PaneMenuProps {
  at: Point;
  hasSelection: boolean;
  onClose(): void;
  onCopy(): void;
  onPaste(): void;
  onSelectAll(): void;
  onClear(): void;
  onSplit(dir: 'row' | 'col'): void;
  onClosePane(): void;
}

export function PaneMenu(p: PaneMenuProps) {
  const t = useT();
  const { menuRef, menuPos } = useMenuPosition(p.at);
  useEffect(() => {
    const close = () => p.onClose();
    window.addEventListener('click', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('blur', close);
    };
  }, [p.onClose]); // eslint-disable-line react-hooks/exhaustive-deps
  const item = (label: string, run: () => void, disabled = false) => (
    <button
      disabled={disabled}
      onClick={() => {
        run();
        p.onClose();
      }}
    >
      {t(label)}
    </button>
  );
  const pos = menuPos ?? p.at;
  return (
    <div
      className="tab-menu"
      ref={menuRef}
      style={{ position: 'fixed', left: pos.x, top: pos.y }}
      onClick={(e) => e.stopPropagation()}
    >
      {item('menu.copy', p.onCopy, !p.hasSelection)}
      {item('menu.paste', p.onPaste)}
      {item('menu.selectAll', p.onSelectAll)}
      {item('menu.clear', p.onClear)}
      <div className="menu-sep" />
      {item('tab.splitRight', () => p.onSplit('row'))}
      {item('tab.splitDown', () => p.onSplit('col'))}
      <div className="menu-sep" />
      {item('pane.close', p.onClosePane)}
    </div>
  );
}
