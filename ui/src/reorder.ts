// Drag-to-reorder with the pointer, for the tab bar and the server list.

import { useCallback, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';

export const DRAG_THRESHOLD_PX = 5;

export interface ReorderOptions {
  axis: 'x' | 'y';
  onMove(dragId: string, overId: string, after: boolean): void;
  onCommit(dragId: string, dropZone: string | null): void;
  onTap?(id: string): void;
  enabled?(id: string): boolean;
  canMove?(dragId: string, overId: string): boolean;
}

function closestAttr(el: Element | null, attr: string): { el: Element; value: string } | null {
  const hit = el?.closest(`[${attr}]`);
  return hit ? { el: hit, value: hit.getAttribute(attr) ?? '' } : null;
}

/** Swallows the click that the release after a drag produces. */
function swallowNextClick(): void {
  const stop = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    window.removeEventListener('click', stop, true);
  };
  window.addEventListener('click', stop, true);
}

export function usePointerReorder(options: ReorderOptions) {
  // Read afresh at every event, so callers may pass new closures each render.
  const opts = useRef(options);
  opts.current = options;
  const [dragId, setDragId] = useState<string | null>(null);
  const [dropZone, setDropZone] = useState<string | null>(null);

  const startProps = useCallback(
    (id: string) => ({
      onPointerDown(e: ReactPointerEvent) {
        if (e.button !== 0) return;
        const o = opts.current;
        if (o.enabled && !o.enabled(id)) return;
        const start = { x: e.clientX, y: e.clientY };
        let dragging = false;
        let zone: string | null = null;

        const move = (ev: PointerEvent) => {
          if (!dragging) {
            if (Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < DRAG_THRESHOLD_PX) return;
            dragging = true;
            setDragId(id);
            document.body.classList.add('reordering');
          }
          const under = document.elementFromPoint(ev.clientX, ev.clientY);
          zone = closestAttr(under, 'data-drop-zone')?.value ?? null;
          setDropZone(zone);
          const target = closestAttr(under, 'data-reorder-id');
          const cur = opts.current;
          if (!target || target.value === id || (cur.canMove && !cur.canMove(id, target.value))) return;
          const r = target.el.getBoundingClientRect();
          const after = cur.axis === 'x' ? ev.clientX > r.left + r.width / 2 : ev.clientY > r.top + r.height / 2;
          cur.onMove(id, target.value, after);
        };
        const up = () => {
          window.removeEventListener('pointermove', move);
          window.removeEventListener('pointerup', up);
          document.body.classList.remove('reordering');
          if (dragging) {
            swallowNextClick();
            opts.current.onCommit(id, zone);
          } else {
            opts.current.onTap?.(id);
          }
          setDragId(null);
          setDropZone(null);
        };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
      },
    }),
    [],
  );

  return { dragId, dropZone, startProps };
}
