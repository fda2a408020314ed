import { fireEvent, render } from '@testing-library/react';
import { usePointerReorder, type ReorderOptions } from './reorder';

function List({ options, onItemClick }: { options: ReorderOptions; onItemClick: (id: string) => void }) {
  const { dragId, startProps } = usePointerReorder(options);
  return (
    <div data-drop-zone="list" data-testid="list" data-drag={dragId ?? ''}>
      {['a', 'b', 'c'].map((id) => (
        <div key={id} data-reorder-id={id} data-testid={id} {...startProps(id)} onClick={() => onItemClick(id)} />
      ))}
    </div>
  );
}

function setup(extra: Partial<ReorderOptions> = {}) {
  const calls: string[] = [];
  const options: ReorderOptions = {
    axis: 'x',
    onMove: (d, o, after) => calls.push(`move ${d} ${o} ${after}`),
    onCommit: (d, z) => calls.push(`commit ${d} ${z}`),
    onTap: (id) => calls.push(`tap ${id}`),
    ...extra,
  };
  const clicks: string[] = [];
  const view = render(<List options={options} onItemClick={(id) => clicks.push(id)} />);
  // items are 100 px wide side by side
  for (const [i, id] of ['a', 'b', 'c'].entries()) {
    vi.spyOn(view.getByTestId(id), 'getBoundingClientRect').mockReturnValue({
      left: i * 100,
      width: 100,
      top: 0,
      height: 20,
    } as DOMRect);
  }
  const under = (id: string) => (document.elementFromPoint = () => view.getByTestId(id));
  return { view, calls, clicks, under };
}

const move = (x: number, y = 5) => fireEvent.pointerMove(window, { clientX: x, clientY: y });

describe('usePointerReorder', () => {
  it('a press that moves 4 px is a tap; the click reaches the item', () => {
    const { view, calls, clicks, under } = setup();
    under('a');
    fireEvent.pointerDown(view.getByTestId('a'), { button: 0, clientX: 10, clientY: 5 });
    move(14);
    fireEvent.pointerUp(window);
    fireEvent.click(view.getByTestId('a'));
    expect(calls).toEqual(['tap a']);
    expect(clicks).toEqual(['a']);
  });

  it('from 5 px on it drags, reorders live, commits with the drop zone and swallows the click', () => {
    const { view, calls, clicks, under } = setup();
    under('a');
    fireEvent.pointerDown(view.getByTestId('a'), { button: 0, clientX: 10, clientY: 5 });
    move(13, 9); // 3-4-5 triangle: 5 px
    expect(document.body.classList.contains('reordering')).toBe(true);
    expect(view.getByTestId('list').dataset.drag).toBe('a');
    under('b');
    move(140);
    move(160);
    fireEvent.pointerUp(window);
    expect(document.body.classList.contains('reordering')).toBe(false);
    fireEvent.click(view.getByTestId('b'));
    fireEvent.click(view.getByTestId('b'));
    expect(calls).toEqual(['move a b false', 'move a b true', 'commit a list']);
    expect(clicks).toEqual(['b']);
    expect(view.getByTestId('list').dataset.drag).toBe('');
  });

  it('ignores other buttons, disabled items and refused moves', () => {
    const { view, calls, under } = setup({ enabled: (id) => id !== 'c', canMove: (_d, o) => o !== 'b' });
    under('b');
    fireEvent.pointerDown(view.getByTestId('a'), { button: 2, clientX: 0, clientY: 0 });
    fireEvent.pointerDown(view.getByTestId('c'), { button: 0, clientX: 0, clientY: 0 });
    move(50);
    fireEvent.pointerUp(window);
    fireEvent.pointerDown(view.getByTestId('a'), { button: 0, clientX: 0, clientY: 0 });
    move(150);
    fireEvent.pointerUp(window);
    expect(calls).toEqual(['commit a list']);
  });
});
