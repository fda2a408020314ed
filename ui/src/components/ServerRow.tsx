// One entry of the sidebar's list.

import type { HTMLAttributes } from 'react';
import { LocalIcon, ServerIcon } from '../icons';
import { displayName, rowDetail, SERVER_GLYPHS, type EntryStatus } from '../sidebar/list';
import type { Server } from '../types';

interface Props {
  server: Server;
  status: EntryStatus;
  pinned: boolean;
  dragging: boolean;
  t: (key: string) => string;
  /** The drag handlers, or a click handler while dragging is off. */
  pressProps: HTMLAttributes<HTMLDivElement>;
  onMenu(x: number, y: number): void;
  onFiles(): void;
  onEdit(): void;
  onDelete(): void;
}

export function ServerRow({
  server,
  status,
  pinned,
  dragging,
  t,
  pressProps,
  onMenu,
  onFiles,
  onEdit,
  onDelete,
}: Props) {
  const local = server.kind === 'local';
  // A press on a tool never starts a drag and never counts as a row click.
  const tool = (title: string, glyph: string, run: () => void) => (
    <button
      type="button"
      className={glyph === '✕' ? 'del' : undefined}
      title={title}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        run();
      }}
    >
      {glyph}
    </button>
  );
  return (
    <div
      className={dragging ? 'srow dragging' : 'srow'}
      data-reorder-id={server.id}
      {...pressProps}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onMenu(e.clientX, e.clientY);
      }}
    >
      <span className={`srow-glyph ${status}`}>{SERVER_GLYPHS[status]}</span>
      <span className="srow-type" title={local ? 'Local' : 'SSH'}>
        {local ? <LocalIcon size={13} /> : <ServerIcon size={13} />}
      </span>
      <div className="srow-body">
        <div className="srow-top">
          {pinned && (
            <span className="srow-pin" title={t('tab.pinned')}>
              📌{' '}
            </span>
          )}
          <span className="srow-name">{displayName(server)}</span>
          <div className="srow-tools">
            {!local && tool(t('sidebar.files'), '⊞', onFiles)}
            {tool(t('sidebar.editServer'), '✎', onEdit)}
            {tool(t('sidebar.deleteServer'), '✕', onDelete)}
          </div>
        </div>
        <div className="srow-host">{rowDetail(server)}</div>
      </div>
    </div>
  );
}
