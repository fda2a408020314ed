import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { fakeHost } from '../test/fakeBridge';
import { translate } from '../resources/i18n';
import { resetAppStore, useAppStore } from '../store';
import type { Server } from '../types';
import { TabBar } from './TabBar';

const S = () => useAppStore.getState();
const tr = (k: string) => translate('ko', k);
const titles = () => S().tabs.map((t) => t.title);

describe('TabBar', () => {
  beforeEach(() => {
    fakeHost.reset();
    resetAppStore();
  });
  afterEach(cleanup);

  it('takes no height without tabs', () => {
    const { container } = render(<TabBar />);
    expect(container.firstElementChild?.className).toBe('toptabs empty');
  });

  it.each([
    { name: 'Enter commits the trimmed text', text: '  api  ', key: 'Enter', want: 'api' },
    { name: 'blanks keep the old title', text: '   ', key: 'Enter', want: 'web' },
    { name: 'Escape keeps the old title', text: 'other', key: 'Escape', want: 'web' },
  ])('rename: $name', ({ text, key, want }) => {
    act(() => void S().openLocalTab('web'));
    render(<TabBar />);
    fireEvent.doubleClick(screen.getByText('web'));
    const field = document.querySelector('.ttab-rename') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key });
    expect(titles()).toEqual([want]);
    expect(document.querySelector('.ttab-rename')).toBeNull();
  });

  it('menu: pin refused for quick connect, close variants disabled at the edges, split activates first', () => {
    const adhoc = { id: 'adhoc-1-h', kind: 'ssh', name: 'u@h', host: 'h', user: 'u', port: 22 } as Server;
    act(() => {
      S().openLocalTab('one');
      S().openSshTab(adhoc);
    });
    render(<TabBar />);
    fireEvent.contextMenu(screen.getByText('u@h'));
    const pin = screen.getByText(tr('tab.pin')) as HTMLButtonElement;
    expect(pin.disabled).toBe(true);
    expect(pin.title).toBe(tr('tab.pinUnsaved'));
    expect((screen.getByText(tr('tab.closeRight')) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText(tr('tab.closeOthers')) as HTMLButtonElement).disabled).toBe(false);

    act(() => S().setActive(S().tabs[1].id));
    fireEvent.contextMenu(screen.getByText('one'));
    expect(S().activeTabId).toBe(S().tabs[0].id);
    fireEvent.click(screen.getByText(tr('tab.splitRight')));
    expect(S().tabs[0].layout.type).toBe('split');
    expect(document.querySelector('.tab-menu')).toBeNull();
  });

  it('the close button closes without activating', () => {
    act(() => {
      S().openLocalTab('one');
      S().openLocalTab('two');
    });
    render(<TabBar />);
    const active = S().activeTabId;
    fireEvent.click(document.querySelectorAll('.ttab-close')[0]);
    expect(titles()).toEqual(['two']);
    expect(S().activeTabId).toBe(active);
  });
});
