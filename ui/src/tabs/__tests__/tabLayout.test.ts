import { describe, expect, it, vi } from 'vitest';
import {
  availableStripWidth,
  computeTabLayout,
  scrollTabIntoView,
  tabSizeClass,
  wheelScrollDelta,
  type TabLayout,
} from '../tabLayout';

const tabsWithActive = (count: number, activeIndex: number | null) =>
  Array.from({ length: count }, (_, i) => ({ active: i === activeIndex }));

describe('computeTabLayout', () => {
  const cases: { name: string; tabs: { active: boolean }[]; available: number; expected: TabLayout }[] = [
    {
      name: 'one tab with room to spare',
      tabs: tabsWithActive(1, 0),
      available: 1000,
      expected: { widths: [256], scrollable: false, domain: 'equal', totalWidth: 256 },
    },
    {
      name: 'one tab squeezed below its minimum',
      tabs: tabsWithActive(1, 0),
      available: 40,
      expected: { widths: [56], scrollable: true, domain: 'active-priority', totalWidth: 56 },
    },
    {
      name: 'three tabs sharing 400, remainder to the first',
      tabs: tabsWithActive(3, 0),
      available: 400,
      expected: { widths: [146, 145, 145], scrollable: false, domain: 'equal', totalWidth: 400 },
    },
    {
      name: 'ten tabs at 300: the active one keeps 56',
      tabs: tabsWithActive(10, 4),
      available: 300,
      expected: {
        widths: [46, 45, 45, 45, 56, 45, 45, 45, 45, 45],
        scrollable: false,
        domain: 'active-priority',
        totalWidth: 300,
      },
    },
    {
      name: 'ten tabs at 100 overflow at their minimums',
      tabs: tabsWithActive(10, 4),
      available: 100,
      expected: {
        widths: [32, 32, 32, 32, 56, 32, 32, 32, 32, 32],
        scrollable: true,
        domain: 'active-priority',
        totalWidth: 182,
      },
    },
    {
      name: 'two tabs one pixel short of the equal domain',
      tabs: tabsWithActive(2, 0),
      available: 93,
      expected: { widths: [56, 55], scrollable: false, domain: 'active-priority', totalWidth: 93 },
    },
    {
      name: 'two tabs at the start of the equal domain',
      tabs: tabsWithActive(2, 0),
      available: 94,
      expected: { widths: [56, 56], scrollable: false, domain: 'equal', totalWidth: 94 },
    },
    {
      name: 'two tabs capped at the standard width',
      tabs: tabsWithActive(2, 0),
      available: 500,
      expected: { widths: [256, 256], scrollable: false, domain: 'equal', totalWidth: 494 },
    },
    {
      name: 'two inactive tabs at 60',
      tabs: tabsWithActive(2, null),
      available: 60,
      expected: { widths: [39, 39], scrollable: false, domain: 'active-priority', totalWidth: 60 },
    },
    {
      name: 'no tabs',
      tabs: [],
      available: 500,
      expected: { widths: [], scrollable: false, domain: 'equal', totalWidth: 0 },
    },
  ];

  it.each(cases)('$name', ({ tabs, available, expected }) => {
    expect(computeTabLayout(tabs, available)).toEqual(expected);
  });

  it('fills the available width exactly between the two end points', () => {
    for (const count of [2, 3, 7, 14]) {
      const tabs = tabsWithActive(count, 1);
      const minTotal = 38 + (count - 1) * 14 + 18;
      const maxTotal = 238 * count + 18;
      for (let available = minTotal + 1; available < maxTotal; available += 7) {
        const { totalWidth, widths } = computeTabLayout(tabs, available);
        expect(totalWidth, `${count} tabs at ${available}`).toBe(available);
        expect(widths[1]).toBeGreaterThanOrEqual(56);
      }
    }
  });
});

describe('tabSizeClass', () => {
  it.each([
    [32, 'icon-only'],
    [55, 'icon-only'],
    [56, 'compact'],
    [95, 'compact'],
    [96, 'normal'],
    [256, 'normal'],
  ])('%i px is %s', (width, expected) => {
    expect(tabSizeClass(width)).toBe(expected);
  });
});

describe('availableStripWidth', () => {
  const container = (clientWidth: number) => ({ clientWidth }) as Element;

  it.each([
    [1000, 916],
    [84, 0],
    [60, 0],
  ])('container %i px leaves %i px', (clientWidth, expected) => {
    expect(availableStripWidth(container(clientWidth))).toBe(expected);
  });
});

describe('scrollTabIntoView', () => {
  const box = (left: number, right: number) => ({ getBoundingClientRect: () => ({ left, right }) as DOMRect });

  it.each([
    { name: 'hidden at the left meets the left edge', tab: [60, 200], behavior: undefined, expected: { left: 260, behavior: 'smooth' } },
    { name: 'hidden at the right meets the right edge', tab: [800, 950], behavior: 'auto', expected: { left: 350, behavior: 'auto' } },
    { name: 'fully visible does nothing', tab: [100, 900], behavior: undefined, expected: null },
  ] as const)('$name', ({ tab, behavior, expected }) => {
    const scrollTo = vi.fn();
    const viewport = { ...box(100, 900), scrollLeft: 300, scrollTo } as unknown as Element;
    expect(scrollTabIntoView(viewport, box(tab[0], tab[1]) as Element, behavior)).toBe(expected?.left ?? null);
    if (expected) expect(scrollTo).toHaveBeenCalledWith(expected);
    else expect(scrollTo).not.toHaveBeenCalled();
  });
});

describe('wheelScrollDelta', () => {
  it.each([
    { scrollable: true, dx: 0, dy: 40, expected: 40 },
    { scrollable: true, dx: 5, dy: -30, expected: -30 },
    { scrollable: true, dx: 30, dy: 10, expected: null },
    { scrollable: true, dx: 20, dy: 20, expected: null },
    { scrollable: false, dx: 0, dy: 40, expected: null },
  ])('scrollable=$scrollable dx=$dx dy=$dy → $expected', ({ scrollable, dx, dy, expected }) => {
    expect(wheelScrollDelta(scrollable, dx, dy)).toBe(expected);
  });
});
