// Where each pane's terminal is shown: the split view draws one empty slot per
// pane, and the pane's host element is moved into it. A pane that changes its
// place in the tree (it was split, or its sibling closed) thus keeps its
// terminal and its session; only the element moves.

type Listener = (slot: HTMLElement | null) => void;

const slots = new Map<string, HTMLElement>();
const listeners = new Map<string, Set<Listener>>();

export function setPaneSlot(paneId: string, el: HTMLElement | null): void {
  if (el) slots.set(paneId, el);
  else slots.delete(paneId);
  for (const l of listeners.get(paneId) ?? []) l(el);
}

// A slot that unmounts only clears itself when it is still the registered one
// (the new slot of a moved pane may register before the old one goes).
export function clearPaneSlot(paneId: string, el: HTMLElement): void {
  if (slots.get(paneId) === el) setPaneSlot(paneId, null);
}

export function watchPaneSlot(paneId: string, listener: Listener): () => void {
  let set = listeners.get(paneId);
  if (!set) listeners.set(paneId, (set = new Set()));
  set.add(listener);
  listener(slots.get(paneId) ?? null);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(paneId);
  };
}
