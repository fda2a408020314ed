// A tab's layout tree: splits with their dividers, and one slot per pane.

import { useLayoutEffect, useRef, type PointerEvent } from 'react';
import type { LayoutNode } from '../layout';
import { useAppStore } from '../store';
import { clearPaneSlot, setPaneSlot } from '../views/paneSlots';

export interface NodeProps {
  tabId: string;
  node: LayoutNode;
}

export function PaneNode({ tabId, node }: NodeProps) {
  if (node.type === 'pane') return <PaneSlot paneId={node.pane.id} />;
  return <SplitView tabId={tabId} node={node} />;
}

function PaneSlot({ paneId }: { paneId: string }) {
  const ref = useRef<HTMLDivElement>(null);
  // Registered in the layout phase, before any pane's terminal opens in it.
  useLayoutEffect(() => {
    const el = ref.current!;
    setPaneSlot(paneId, el);
    return () => clearPaneSlot(paneId, el);
  }, [paneId]);
  return <div className="pane-slot" ref={ref} data-pane-slot={paneId} />;
}

export function SplitView({ tabId, node }: NodeProps) {
  const box = useRef<HTMLDivElement>(null);
  const setSplitRatio = useAppStore((s) => s.setSplitRatio);
  if (node.type !== 'split') return null;

  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    if (e.buttons !== 1 || !box.current) return;
    const r = box.current.getBoundingClientRect();
    const ratio = node.dir === 'row' ? (e.clientX - r.left) / r.width : (e.clientY - r.top) / r.height;
    if (Number.isFinite(ratio)) setSplitRatio(tabId, node.id, ratio);
  };

  return (
    <div className={`split ${node.dir}`} ref={box} data-split-id={node.id}>
      <div className="split-a" style={{ flexBasis: `${node.ratio * 100}%` }}>
        <PaneNode tabId={tabId} node={node.a} />
      </div>
      <div className={`divider ${node.dir}`} onPointerDown={onDown} onPointerMove={onMove} />
      <div className="split-b">
        <PaneNode tabId={tabId} node={node.b} />
      </div>
    </div>
  );
}
