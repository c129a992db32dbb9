import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { tab } from '../../test/fakeBridge';
import { TabItem } from '../TabItem';
import { TabStrip } from '../TabStrip';

function renderStrip(
  tabs = [tab('a', { active: true, title: 'Início' }), tab('b', { title: 'Pedidos' })],
  containerWidth = 1000,
) {
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(containerWidth);
  const handlers = { onSelect: vi.fn(), onClose: vi.fn(), onNewTab: vi.fn(), onMoveTab: vi.fn() };
  const view = render(<TabStrip tabs={tabs} {...handlers} />);
  return { ...handlers, view };
}

describe('TabStrip', () => {
  it('draws a tablist of tabs, the new-tab button and the window-drag area', () => {
    const { view } = renderStrip();
    const tabs = within(screen.getByRole('tablist')).getAllByRole('tab');
    expect(tabs.map((t) => [t.getAttribute('data-tab-id'), t.getAttribute('aria-selected'), t.title])).toEqual([
      ['a', 'true', 'Início'],
      ['b', 'false', 'Pedidos'],
    ]);
    expect(tabs.map((t) => [t.className, t.style.width])).toEqual([
      ['tab-item no-drag active', '256px'],
      ['tab-item no-drag inactive', '256px'],
    ]);
    expect(tabs.map((t) => t.tabIndex)).toEqual([0, 0]);
    expect(tabs[0]!.getAttribute('draggable')).toBe('false');
    expect(screen.getAllByRole('button', { name: 'Fechar aba' })).toHaveLength(2);

    const drag = view.container.querySelector('.tab-strip-drag');
    expect(drag?.hasAttribute('data-drag-region')).toBe(true);
    expect(screen.getByRole('button', { name: 'Nova aba' }).className).toBe('new-tab-btn no-drag');
  });

  it('gives each tab its width from the measured layout', () => {
    // 171 - 84 leaves 87 pixels: the active tab keeps 56, the others share the rest.
    renderStrip([tab('a', { active: true }), tab('b'), tab('c')], 171);
    expect(screen.getAllByRole('tab').map((t) => [t.style.width, t.className.split(' ').at(-1)])).toEqual([
      ['56px', 'tab-item--compact'],
      ['34px', 'tab-item--icon-only'],
      ['33px', 'tab-item--icon-only'],
    ]);
  });

  it('asks for a new tab without arguments', () => {
    const { onNewTab } = renderStrip();
    fireEvent.click(screen.getByRole('button', { name: 'Nova aba' }));
    expect(onNewTab).toHaveBeenCalledWith();
  });

  it('selects on click, Enter and space, cancelling the key', () => {
    const { onSelect } = renderStrip();
    const [, second] = screen.getAllByRole('tab');
    fireEvent.click(second!);
    const enter = fireEvent.keyDown(second!, { key: 'Enter' });
    const space = fireEvent.keyDown(second!, { key: ' ' });
    const other = fireEvent.keyDown(second!, { key: 'a' });
    expect(onSelect.mock.calls).toEqual([['b'], ['b'], ['b']]);
    expect([enter, space, other]).toEqual([false, false, true]);
  });

  it('closes without selecting, also by Enter on the close button', () => {
    const { onSelect, onClose } = renderStrip();
    const [, closeB] = screen.getAllByRole('button', { name: 'Fechar aba' });
    fireEvent.click(closeB!);
    expect(fireEvent.keyDown(closeB!, { key: 'Enter' })).toBe(true);
    expect(onClose.mock.calls).toEqual([['b']]);
    expect(onSelect).not.toHaveBeenCalled();
  });

  it('selects after a press that moves less than the start threshold', () => {
    const { onSelect, onMoveTab } = renderStrip();
    const [first] = screen.getAllByRole('tab');
    fireEvent.pointerDown(first!, { button: 0, clientX: 100, clientY: 20, pointerId: 1 });
    fireEvent.pointerMove(window, { clientX: 104, clientY: 24, pointerId: 1 });
    fireEvent.pointerUp(window, { clientX: 104, clientY: 24, pointerId: 1 });
    fireEvent.click(first!);
    expect(onSelect).toHaveBeenCalledWith('a');
    expect(onMoveTab).not.toHaveBeenCalled();
    expect(document.body.classList.contains('tab-drag-active')).toBe(false);
  });

  it('swallows the click that ends a drag and draws ghost and placeholder meanwhile', () => {
    const { onSelect, view } = renderStrip();
    const [first] = screen.getAllByRole('tab');
    fireEvent.pointerDown(first!, { button: 0, clientX: 100, clientY: 20, pointerId: 1 });
    fireEvent.pointerMove(window, { clientX: 100, clientY: 30, pointerId: 1 });

    expect(document.body.classList.contains('tab-drag-active')).toBe(true);
    expect(document.body.querySelector('.tab-drag-ghost .tab-item.ghost')).not.toBeNull();
    expect(view.container.querySelector('.tab-insert-placeholder')).not.toBeNull();
    expect(view.container.querySelector('.tab-strip')?.className).toContain('is-dragging');
    expect(screen.getAllByRole('tab').map((t) => t.getAttribute('data-tab-id'))).toEqual(['b']);

    fireEvent.pointerUp(window, { clientX: 100, clientY: 30, pointerId: 1 });
    fireEvent.click(screen.getAllByRole('tab')[0]!);
    expect(onSelect).not.toHaveBeenCalled();
    expect(document.body.querySelector('.tab-drag-ghost')).toBeNull();
    expect(document.body.classList.contains('tab-drag-active')).toBe(false);
    fireEvent.click(screen.getAllByRole('tab')[0]!);
    expect(onSelect).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'secondary button', target: 'tab', button: 2 },
    { name: 'press on the close button', target: 'close', button: 0 },
  ])('starts no drag on a $name', ({ target, button }) => {
    renderStrip();
    const element =
      target === 'tab' ? screen.getAllByRole('tab')[0]! : screen.getAllByRole('button', { name: 'Fechar aba' })[0]!;
    fireEvent.pointerDown(element, { button, clientX: 100, clientY: 20, pointerId: 1 });
    fireEvent.pointerMove(window, { clientX: 160, clientY: 20, pointerId: 1 });
    expect(document.body.classList.contains('tab-drag-active')).toBe(false);
    fireEvent.pointerUp(window, { pointerId: 1 });
  });
});

describe('TabStrip keeping the active tab in view', () => {
  // Three tabs in a 66-pixel viewport: the strip scrolls, and the active tab always lies right of it.
  type Span = readonly [number, number];
  const activeRightOfView = (element: HTMLElement): Span => (element.classList.contains('active') ? [100, 156] : [0, 32]);
  const renderCrowded = (activeId: string, tabBox = activeRightOfView) => {
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(150);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const [left, right] = this.classList.contains('tab-strip-viewport') ? [0, 66] : tabBox(this);
      return { left, right, top: 0, bottom: 36, width: right - left, height: 36, x: left, y: 0 } as DOMRect;
    });
    const scrollTo = vi.spyOn(Element.prototype, 'scrollTo');
    const handlers = { onSelect: vi.fn(), onClose: vi.fn(), onNewTab: vi.fn(), onMoveTab: vi.fn() };
    const tabsWith = (id: string) => ['a', 'b', 'c'].map((t) => tab(t, { active: t === id }));
    const view = render(<TabStrip tabs={tabsWith(activeId)} {...handlers} />);
    const viewport = view.container.querySelector<HTMLElement>('.tab-strip-viewport')!;
    const widthEnd = (element: Element) => fireEvent.transitionEnd(element, { propertyName: 'width' });
    return {
      viewport,
      scrollTo,
      widthEnd,
      tabElements: () => screen.getAllByRole('tab'),
      activate: (id: string) => view.rerender(<TabStrip tabs={tabsWith(id)} {...handlers} />),
    };
  };

  it('looks again once per layout change, when the last width transition has ended', () => {
    const { viewport, scrollTo, widthEnd, tabElements } = renderCrowded('c');
    expect(viewport.className).toContain('is-scrollable');
    expect(scrollTo.mock.calls).toEqual([[{ left: 90, behavior: 'smooth' }]]);

    // Two tabs end their width transition while the third still runs, then the third ends.
    let running = 2;
    viewport.getAnimations = () =>
      Array.from({ length: running }, () => ({ playState: 'running', transitionProperty: 'width' }) as unknown as Animation);
    const [a, b, c] = tabElements();
    fireEvent.transitionEnd(a!, { propertyName: 'transform' });
    widthEnd(a!);
    running = 1;
    widthEnd(b!);
    expect(scrollTo).toHaveBeenCalledTimes(1);
    running = 0;
    widthEnd(c!);
    widthEnd(a!);
    expect(scrollTo).toHaveBeenCalledTimes(2);
  });

  it('leaves a strip the user has scrolled where the wheel put it until the active tab changes', () => {
    const { viewport, scrollTo, widthEnd, tabElements, activate } = renderCrowded('c');
    scrollTo.mockClear();
    viewport.scrollLeft = 90;
    fireEvent.wheel(viewport, { deltaX: 0, deltaY: -40 });
    expect(viewport.scrollLeft).toBe(50);
    for (const element of tabElements()) widthEnd(element);
    expect(scrollTo).not.toHaveBeenCalled();
    expect(viewport.scrollLeft).toBe(50);

    // A new active tab takes the strip again, the look after its transitions included.
    activate('b');
    const onActivation = scrollTo.mock.calls.length;
    expect(onActivation).toBeGreaterThan(0);
    widthEnd(tabElements()[1]!);
    expect(scrollTo).toHaveBeenCalledTimes(onActivation + 1);
  });

  it('stops a smooth scroll still under way once the new active tab is in view where the strip stands', () => {
    // A and B in view, C right of it, wherever the strip stands.
    const byId: Record<string, Span> = { a: [0, 32], b: [30, 62], c: [100, 156] };
    const { viewport, scrollTo, activate } = renderCrowded('c', (element) => byId[element.dataset.tabId ?? ''] ?? [0, 0]);
    expect(scrollTo.mock.calls).toEqual([[{ left: 90, behavior: 'smooth' }]]);
    // The smooth scroll towards C has not moved the strip yet when A becomes active.
    viewport.scrollLeft = 0;
    scrollTo.mockClear();
    activate('a');
    expect(scrollTo.mock.calls).toEqual([[{ left: 0, behavior: 'instant' }]]);
    // Nothing of ours is under way any more: B, in view too, needs no scroll at all.
    activate('b');
    expect(scrollTo.mock.calls).toHaveLength(1);
  });
});

describe('TabItem', () => {
  const noop = () => {};
  const renderItem = (width: number | undefined, loading = false, active = false) =>
    render(
      <TabItem
        tab={tab('x', { loading, active })}
        width={width}
        onSelect={noop}
        onClose={noop}
        onPointerDown={noop}
      />,
    ).container.querySelector<HTMLElement>('[role="tab"]')!;

  it.each([
    { width: undefined, classes: 'tab-item no-drag inactive', style: null },
    { width: 256, classes: 'tab-item no-drag inactive', style: 'width: 256px;' },
    { width: 95, classes: 'tab-item no-drag inactive tab-item--compact', style: 'width: 95px;' },
    { width: 55, classes: 'tab-item no-drag inactive tab-item--icon-only', style: 'width: 55px;' },
  ])('width $width gives "$classes"', ({ width, classes, style }) => {
    const item = renderItem(width);
    expect(item.className).toBe(classes);
    expect(item.getAttribute('style')).toBe(style);
  });

  it('shows a spinner while loading and the favicon otherwise, hidden from assistive technology', () => {
    const loading = renderItem(undefined, true);
    expect(loading.querySelector('.tab-spinner')?.getAttribute('aria-hidden')).toBe('true');
    expect(loading.querySelector('.tab-favicon')).toBeNull();
    const idle = renderItem(undefined, false);
    expect(idle.querySelector('.tab-favicon')?.getAttribute('aria-hidden')).toBe('true');
    expect(idle.querySelector('.tab-body > .tab-title')?.textContent).toBe('Título x');
  });
});
