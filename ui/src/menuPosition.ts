// Placement of context menus inside the window.

import { useLayoutEffect, useRef, useState } from 'react';

export interface Point {
  x: number;
  y: number;
}

export const MENU_MARGIN = 6;

/** Opens the menu left of or above the point when it does not fit, then keeps
 *  it MENU_MARGIN px inside the window (the lower bound wins for a menu larger
 *  than the window). */
export function placeMenu(at: Point, w: number, h: number, W: number, H: number): Point {
  const m = MENU_MARGIN;
  let x = at.x + w > W - m ? at.x - w : at.x;
  let y = at.y + h > H - m ? at.y - h : at.y;
  x = Math.max(m, Math.min(x, W - w - m));
  y = Math.max(m, Math.min(y, H - h - m));
  return { x, y };
}

export function useMenuPosition<E extends HTMLElement = HTMLDivElement>(position: Point | null) {
  const menuRef = useRef<E | null>(null);
  const [menuPos, setMenuPos] = useState<Point | null>(position);
  const px = position?.x;
  const py = position?.y;
  // Placed again when the point moves, not for a new object of the same point.
  useLayoutEffect(() => {
    if (px === undefined || py === undefined) {
      setMenuPos(null);
      return;
    }
    const at = { x: px, y: py };
    const el = menuRef.current;
    if (!el) {
      setMenuPos(at);
      return;
    }
    const r = el.getBoundingClientRect();
    setMenuPos(placeMenu(at, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [px, py]);
  return { menuRef, menuPos };
}
