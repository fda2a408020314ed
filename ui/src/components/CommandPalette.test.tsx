import { vi } from 'vitest';
vi.mock('../bridge', () => import('../test/fakeBridge'));
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { fakeHost } from '../test/fakeBridge';
import { translate } from '../resources/i18n';
import { resetAppStore, useAppStore } from '../store';
import { CommandPalette } from './CommandPalette';

const S = () => useAppStore.getState();
const input = () => document.querySelector('.palette-input') as HTMLInputElement;
const selected = () => document.querySelector('.palette-item.active .palette-label')?.textContent;

describe('CommandPalette', () => {
  beforeEach(() => {
    fakeHost.reset();
    resetAppStore();
    act(() => S().setLocale('en'));
  });
  afterEach(cleanup);

  it('draws nothing while closed', () => {
    const { container } = render(<CommandPalette />);
    expect(container.innerHTML).toBe('');
  });

  it('arrows stop at the ends, Enter runs the selected entry after closing', () => {
    render(<CommandPalette />);
    act(() => S().togglePalette(true));
    fireEvent.keyDown(input(), { key: 'ArrowUp' });
    expect(selected()).toBe(translate('en', 'palette.newLocal'));
    fireEvent.change(input(), { target: { value: 'split' } });
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    expect(selected()).toBe(translate('en', 'palette.splitDown'));
    act(() => void S().openLocalTab('x'));
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(S().paletteOpen).toBe(false);
    expect(S().tabs[0].layout).toMatchObject({ type: 'split', dir: 'col' });
  });

  it('Enter with no match does nothing; Escape closes; reopening starts afresh', () => {
    render(<CommandPalette />);
    act(() => S().togglePalette(true));
    fireEvent.change(input(), { target: { value: 'zzzz' } });
    expect(screen.getByText(translate('en', 'palette.noMatch'))).toBeTruthy();
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(S().paletteOpen).toBe(true);
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(S().paletteOpen).toBe(false);
    act(() => S().togglePalette(true));
    expect(input().value).toBe('');
    expect(selected()).toBe(translate('en', 'palette.newLocal'));
  });

  it('a theme entry sets the theme', () => {
    render(<CommandPalette />);
    act(() => S().togglePalette(true));
    fireEvent.change(input(), { target: { value: 'dracula' } });
    fireEvent.click(document.querySelector('.palette-item')!);
    expect(S().themeId).toBe('dracula');
  });
});
