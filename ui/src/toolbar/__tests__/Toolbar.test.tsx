import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../test/fakeBridge';
import { Toolbar, type ToolbarProps } from '../Toolbar';
import { WindowControls } from '../WindowControls';

describe('Toolbar', () => {
  const renderToolbar = (props: Partial<ToolbarProps> = {}) => {
    const handlers = { onBack: vi.fn(), onForward: vi.fn(), onReload: vi.fn(), onHome: vi.fn() };
    render(<Toolbar {...handlers} {...props} />);
    return handlers;
  };
  const labels = () => screen.getAllByRole('button').map((b) => [b.getAttribute('aria-label'), (b as HTMLButtonElement).disabled]);

  it('enables back and forward and shows reload when given nothing', () => {
    renderToolbar();
    expect(labels()).toEqual([
      ['Voltar', false],
      ['Avançar', false],
      ['Recarregar', false],
      ['Início', false],
    ]);
  });

  it('reads "Parar" while loading, and still reloads', () => {
    const { onReload } = renderToolbar({ isLoading: true, canGoBack: false, canGoForward: false });
    expect(labels()).toEqual([
      ['Voltar', true],
      ['Avançar', true],
      ['Parar', false],
      ['Início', false],
    ]);
    const stop = screen.getByRole('button', { name: 'Parar' });
    expect(stop.querySelector('rect')).not.toBeNull();
    fireEvent.click(stop);
    expect(onReload).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Voltar', 'onBack'],
    ['Avançar', 'onForward'],
    ['Recarregar', 'onReload'],
    ['Início', 'onHome'],
  ] as const)('%s calls %s', (label, handler) => {
    const handlers = renderToolbar();
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(handlers[handler]).toHaveBeenCalledTimes(1);
    expect(Object.values(handlers).filter((h) => h.mock.calls.length > 0)).toHaveLength(1);
  });

  it('keeps the omnibox pill out of the accessibility tree', () => {
    const { container } = render(<Toolbar onBack={vi.fn()} onForward={vi.fn()} onReload={vi.fn()} onHome={vi.fn()} />);
    expect(container.querySelector('.toolbar-ghost-omnibox')?.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('WindowControls', () => {
  it.each([
    ['Minimizar', 'window_minimize', 0],
    ['Maximizar', 'window_toggle_maximize', 0],
    ['Fechar', 'window_close', 2],
  ])('%s invokes %s on the press of button %i', (label, command, button) => {
    const bridge = new FakeBridge().install();
    render(<WindowControls platform="linux" />);
    const target = screen.getByRole('button', { name: label });

    fireEvent.click(target);
    expect(bridge.calls).toEqual([]);
    const notCancelled = fireEvent.mouseDown(target, { button });
    expect(notCancelled).toBe(false);
    expect(bridge.calls).toEqual([{ name: command, args: {} }]);
  });

  it('keeps the press from reaching the row below', () => {
    new FakeBridge().install();
    const outer = vi.fn();
    render(
      <div onMouseDown={outer}>
        <WindowControls platform="windows" />
      </div>,
    );
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Fechar' }));
    expect(outer).not.toHaveBeenCalled();
  });

  it('ignores a failing command', async () => {
    new FakeBridge().install().respond('window_close', () => {
      throw 'janela principal não encontrada';
    });
    render(<WindowControls platform="linux" />);
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Fechar' }));
    await Promise.resolve();
  });

  it.each([
    ['linux', ['win-btn minimize', 'win-btn maximize', 'win-btn close']],
    ['windows', ['win-btn minimize', 'win-btn maximize', 'win-btn close']],
    ['macos', []],
  ])('on %s draws %j', (platform, classes) => {
    const { container } = render(<WindowControls platform={platform} />);
    expect([...container.querySelectorAll('button')].map((b) => b.className)).toEqual(classes);
  });
});
