// The head of one group in the sidebar: a drop zone for dragged entries.

import { NameInput } from './NameInput';

interface Props {
  name: string;
  count: number;
  collapsed: boolean;
  dropping: boolean;
  renaming: boolean;
  onToggle(): void;
  onMenu(x: number, y: number): void;
  onRenamed(name: string): void;
}

export function GroupHead({ name, count, collapsed, dropping, renaming, onToggle, onMenu, onRenamed }: Props) {
  return (
    <div
      className={dropping ? 'group-head drop' : 'group-head'}
      data-drop-zone={name}
      onClick={onToggle}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onMenu(e.clientX, e.clientY);
      }}
    >
      <span className="group-chevron">{collapsed ? '▸' : '▾'}</span>
      {renaming ? (
        <NameInput className="group-rename" initial={name} onDone={onRenamed} />
      ) : (
        <span className="group-name">{name}</span>
      )}
      <span className="tui-count">{count}</span>
    </div>
  );
}
