import { render } from '@testing-library/react';
import { placeMenu, useMenuPosition, type Point } from './menuPosition';

describe('placeMenu', () => {
  // window 800 x 600, menu 200 x 100
  it.each([
    { name: 'fits at the pointer', at: { x: 100, y: 100 }, want: { x: 100, y: 100 } },
    { name: 'bottom right corner opens up and left', at: { x: 799, y: 599 }, want: { x: 594, y: 494 } },
    { name: 'right edge opens left', at: { x: 700, y: 50 }, want: { x: 500, y: 50 } },
    { name: 'exactly at the margin still fits', at: { x: 594, y: 494 }, want: { x: 594, y: 494 } },
    { name: 'one past the margin flips', at: { x: 595, y: 495 }, want: { x: 395, y: 395 } },
    { name: 'near the left after flipping is kept 6 px in', at: { x: 0, y: 0 }, want: { x: 6, y: 6 } },
  ])('$name', ({ at, want }) => {
    expect(placeMenu(at, 200, 100, 800, 600)).toEqual(want);
  });

  it('a menu larger than the window sits at the margin', () => {
    expect(placeMenu({ x: 300, y: 300 }, 900, 700, 800, 600)).toEqual({ x: 6, y: 6 });
  });
});

describe('useMenuPosition', () => {
  function Menu({ at }: { at: Point | null }) {
    const { menuRef, menuPos } = useMenuPosition(at);
    return at ? <div ref={menuRef} data-testid="m" data-pos={menuPos ? `${menuPos.x},${menuPos.y}` : ''} /> : null;
  }

  it('corrects the position from the rendered size, and clears with null', () => {
    const rect = vi
      .spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockReturnValue({ width: 200, height: 100 } as DOMRect);
    Object.assign(window, { innerWidth: 800, innerHeight: 600 });
    const { getByTestId, rerender, queryByTestId } = render(<Menu at={{ x: 799, y: 599 }} />);
    expect(getByTestId('m').dataset.pos).toBe('594,494');
    rerender(<Menu at={{ x: 10, y: 20 }} />);
    expect(getByTestId('m').dataset.pos).toBe('10,20');
    rerender(<Menu at={null} />);
    expect(queryByTestId('m')).toBeNull();
    rect.mockRestore();
  });
});
