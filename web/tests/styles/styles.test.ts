// The style sheet in a real browser engine: tokens in the three themes, breakpoints, reduced motion,
// focus, stacking and a few screen rules, read as computed values.
import { existsSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { CHROMIUM, launchChromium, type Browser } from '../chromium';
import { pageStyleSheet } from './sheet';

const FIXTURE = `
<div class="app">
  <div class="titlebar"><div class="tb-brand">Korvane Drive</div><div class="tb-sp"></div>
    <button class="tb-btn close" id="tbclose">x</button></div>
  <div class="body">
    <div class="main">
      <div class="toolbar"><div class="crumbs"><button class="crumb">My files</button>
        <button class="crumb folder" id="crumbfolder">A very long folder name that goes on and on and on</button></div>
        <button class="btn sm" id="tbbtn"><svg></svg><span class="btn-tx" id="btntx">New folder</span></button></div>
      <div class="listwrap">
        <div class="bulkbar" id="bulkbar">2 selected</div>
        <div class="list flist"><div class="lrow" id="frow"><span class="nm">name</span><span class="col-k" id="fkind">Kind</span>
          <span class="col-loc" id="floc">On demand</span><span class="col-m" id="fdate">Dec 1</span><span class="col-s" id="fsize">1 KB</span>
          <span class="rowacts"><button class="iact" id="fshare">s</button><button class="iact" id="fmore">m</button></span></div></div>
        <div class="lrow" id="row"><div class="nm">name</div><div class="rowacts" id="rowacts"><button id="rowbtn">Share</button></div></div>
        <div class="bk-card" id="card" style="width: 560px"><div class="bk-ic"></div>
          <div class="bk-info" id="cardinfo"><div class="bk-name">/home/ada/Korvane Drive</div></div>
          <div class="bk-acts" id="cardacts"><button class="btn sm">Stop syncing</button><button class="btn sm">Open folder</button>
            <button class="btn sm">Change what syncs</button><button class="btn sm">Sync now</button></div></div>
        <input type="checkbox" class="gt-check" id="gtcheck">
        <button class="iact spinning" id="spin"><svg id="spinsvg"></svg></button>
        <div class="xbar"><i class="indet" id="indet"></i></div>
        <button class="toggle on" id="toggle"><span class="knob"></span></button>
        <button class="btn" disabled id="disabled">Save</button>
        <button class="btn" id="plainbtn">Plain</button>
        <input class="txt-in" id="txt">
        <select class="select" id="select"><option>All</option></select>
      </div>
    </div>
    <div class="drail" id="drail">rail</div>
  </div>
  <div class="dock min" id="dock"><div class="dock-h" id="dockh">Transfers</div><div class="dock-body" id="dockbody">rows</div></div>
  <div class="dropzone" id="dropzone">Drop</div>
  <div class="toast" id="toast">Saved</div>
  <div class="overlay" id="overlay" style="pointer-events: none"><div class="modal" id="modal">dialog</div></div>
  <div class="ctxmenu" id="ctxmenu"></div>
</div>`;

// Token, light value, dark value (absent: the same in both themes).
const COLOUR_TOKENS: [string, string, string?][] = [
  ['--kx-slate-50', '#f4f6f8'],
  ['--kx-slate-500', '#6b7685'],
  ['--kx-slate-950', '#111a24'],
  ['--kx-primary-300', '#a3b0bf'],
  ['--kx-primary-600', '#2f4159'],
  ['--kx-primary-800', '#1b2a39'],
  ['--kx-orange-700', '#a0510c'],
  ['--kx-orange', '#c4640a'],
  ['--kx-orange-500', '#e0730d'],
  ['--kx-orange-400', '#e0913e'],
  ['--kx-orange-100', '#f7ebdc', '#2a2013'],
  ['--kx-ok', '#3f7a55', '#6ba882'],
  ['--kx-ok-100', '#e3ede7', '#152a20'],
  ['--kx-info', '#4b5c6f', '#7f8ea3'],
  ['--kx-info-100', '#e0e5ea', '#1e242e'],
  ['--kx-violet', '#6e5578', '#a793b0'],
  ['--kx-violet-100', '#ece5ef', '#241e28'],
  ['--kx-warn', '#a97514', '#d6a83e'],
  ['--kx-warn-text', '#8e6211', '#d6a83e'],
  ['--kx-warn-100', '#f6ecd6', '#2a2214'],
  ['--kx-bad', '#c0442f', '#e1705b'],
  ['--kx-bad-100', '#f7e3de', '#2e1c18'],
  ['--kx-bg', '#f6f7f9', '#0e1116'],
  ['--kx-surface', '#ffffff', '#14181f'],
  ['--kx-surface-2', '#f1f3f6', '#191e26'],
  ['--kx-surface-3', '#eceff3', '#1c222b'],
  ['--kx-page', '#ffffff', '#ffffff'],
  ['--kx-canvas', '#e9ecf1', '#090b0f'],
  ['--kx-ink', '#15181d', '#e8ebf0'],
  ['--kx-muted', '#5c6573', '#98a1ae'],
  ['--kx-faint', '#8b94a2', '#68727f'],
  ['--kx-line', '#e4e7ec', '#222730'],
  ['--kx-line-2', '#d4d9e0', '#2b313a'],
  ['--kx-primary', '#2f4159', '#3a5a80'],
  ['--kx-primary-ink', '#2f4159', '#9fb8d6'],
  ['--kx-on-primary', '#fcfcfd', '#f7f9fc'],
  ['--kx-accent', '#c4640a', '#e0913e'],
  ['--kx-on-accent', '#2a1608', '#1a1004'],
  ['--kx-ghost', 'rgba(47, 65, 89, .07)', 'rgba(154, 168, 188, .1)'],
  ['--kx-ring', 'rgba(47, 65, 89, .35)', 'rgba(159, 184, 214, .45)'],
  ['--cat-pdf', '#ef4444', '#f87171'],
  ['--cat-image', '#10b981', '#34d399'],
  ['--cat-doc', '#3b82f6', '#60a5fa'],
  ['--cat-other', '#94a3b8', '#8b94a2'],
  ['--meter-rest', 'rgba(127, 127, 127, .2)', 'rgba(154, 168, 188, .18)'],
  // The semantic names follow the theme through the tokens.
  ['--brand', '#2f4159', '#3a5a80'],
  ['--primary-ink', '#2f4159', '#9fb8d6'],
  ['--brand-700', '#24374a'],
  ['--bg', '#f6f7f9', '#0e1116'],
  ['--surface', '#ffffff', '#14181f'],
  ['--raised', '#f1f3f6', '#191e26'],
  ['--border', '#e4e7ec', '#222730'],
  ['--border2', '#d4d9e0', '#2b313a'],
  ['--text', '#15181d', '#e8ebf0'],
  ['--muted', '#5c6573', '#98a1ae'],
  ['--dim', '#8b94a2', '#68727f'],
  ['--red', '#c0442f', '#e1705b'],
  ['--blue', '#4b5c6f', '#7f8ea3'],
  ['--amber', '#a97514', '#d6a83e'],
  ['--amber-bg', '#f6ecd6', '#2a2214'],
];

const SHADOW_TOKENS: [string, string, string][] = [
  ['--kx-e1', '0 1px 1px rgba(30, 42, 56, .05), 0 1px 3px rgba(30, 42, 56, .06)', '0 1px 2px rgba(0, 0, 0, .45)'],
  [
    '--kx-e2',
    '0 1px 2px rgba(30, 42, 56, .05), 0 6px 14px -4px rgba(30, 42, 56, .07), 0 16px 32px -12px rgba(30, 42, 56, .13)',
    '0 1px 2px rgba(0, 0, 0, .4), 0 10px 26px -6px rgba(0, 0, 0, .5)',
  ],
  [
    '--kx-e3',
    '0 2px 4px rgba(30, 42, 56, .05), 0 12px 28px -8px rgba(30, 42, 56, .09), 0 40px 72px -24px rgba(30, 42, 56, .16)',
    '0 2px 8px rgba(0, 0, 0, .5), 0 28px 60px -16px rgba(0, 0, 0, .6)',
  ],
];

const SIZE_TOKENS: [string, string][] = [
  ['--kx-s1', '4px'],
  ['--kx-s4', '16px'],
  ['--kx-s12', '48px'],
  ['--kx-r-sm', '6px'],
  ['--kx-r', '10px'],
  ['--kx-r-lg', '16px'],
  ['--kx-r-xl', '16px'],
  ['--kx-r-pill', '999px'],
  ['--kx-t-10', '10px'],
  ['--kx-t-32', '32px'],
];

type Theme = 'none' | 'light' | 'dark' | 'system' | 'bogus';

/** Reads each (property, value) pair as the browser computes it on a probe element. */
async function computed(page: Page, pairs: [string, string][]): Promise<string[]> {
  return page.evaluate((list) => {
    const probe = document.createElement('div');
    document.body.appendChild(probe);
    const out = list.map(([prop, value]) => {
      probe.style.cssText = '';
      probe.style.setProperty(prop, value);
      return getComputedStyle(probe).getPropertyValue(prop);
    });
    probe.remove();
    return out;
  }, pairs);
}

async function setTheme(page: Page, theme: Theme) {
  await page.evaluate((t) => {
    if (t === 'none') document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', t);
  }, theme);
}

async function tokenValues(page: Page): Promise<string[]> {
  return computed(page, [
    ...COLOUR_TOKENS.map(([name]) => ['color', `var(${name})`] as [string, string]),
    ...SHADOW_TOKENS.map(([name]) => ['box-shadow', `var(${name})`] as [string, string]),
  ]);
}

async function expectedValues(page: Page, dark: boolean): Promise<string[]> {
  return computed(page, [
    ...COLOUR_TOKENS.map(([, light, darkValue]) => ['color', dark ? (darkValue ?? light) : light] as [string, string]),
    ...SHADOW_TOKENS.map(([, light, darkValue]) => ['box-shadow', dark ? darkValue : light] as [string, string]),
  ]);
}

async function style(page: Page, selector: string, props: string[], pseudo?: string): Promise<Record<string, string>> {
  return page.$eval(
    selector,
    (el, [names, p]) => {
      const cs = getComputedStyle(el, p ?? null);
      return Object.fromEntries((names as string[]).map((n) => [n, cs.getPropertyValue(n)]));
    },
    [props, pseudo] as const,
  );
}

const available = existsSync(CHROMIUM);

describe.skipIf(!available)(`style sheet in chromium${available ? '' : ` (no browser at ${CHROMIUM})`}`, () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    browser = await launchChromium();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1160, height: 780 });
    await page.setContent(`<!doctype html><html><head><style>${pageStyleSheet()}</style></head><body>${FIXTURE}</body></html>`);
  });

  afterAll(async () => {
    await browser?.close();
  });

  beforeEach(async () => {
    // Without motion, hover and focus states read their end values at once.
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
    await page.setViewportSize({ width: 1160, height: 780 });
    await setTheme(page, 'none');
  });

  it.each<[Theme, 'light' | 'dark', boolean]>([
    ['none', 'light', false],
    ['light', 'light', false],
    ['bogus', 'light', false],
    ['light', 'dark', false],
    ['dark', 'light', true],
    ['system', 'light', false],
    ['system', 'dark', true],
  ])('data-theme %s with the system %s shows dark: %s', async (theme, system, dark) => {
    await page.emulateMedia({ colorScheme: system });
    await setTheme(page, theme);
    expect(await tokenValues(page)).toEqual(await expectedValues(page, dark));
    const scheme = await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
    expect(scheme).toBe(dark ? 'dark' : 'light');
  });

  it('follows a change of the system appearance at once under "system"', async () => {
    await setTheme(page, 'system');
    const [lightBg] = await computed(page, [['color', 'var(--kx-bg)']]);
    await page.emulateMedia({ colorScheme: 'dark' });
    const [darkBg] = await computed(page, [['color', 'var(--kx-bg)']]);
    expect([lightBg, darkBg]).toEqual(await computed(page, [['color', '#f6f7f9'], ['color', '#0e1116']]));
  });

  it('keeps sizes, radii and type in every theme', async () => {
    for (const theme of ['light', 'dark'] as const) {
      await setTheme(page, theme);
      const values = await computed(page, SIZE_TOKENS.map(([name]) => ['width', `var(${name})`] as [string, string]));
      expect(values).toEqual(SIZE_TOKENS.map(([, v]) => v));
    }
  });

  it('draws the window frame', async () => {
    expect(await style(page, 'body', ['overflow', 'font-size', 'line-height', 'margin-top'])).toEqual({
      overflow: 'hidden',
      'font-size': '14px',
      'line-height': '21px',
      'margin-top': '0px',
    });
    expect(await style(page, '.titlebar', ['height', 'padding-left', 'padding-right', 'user-select'])).toEqual({
      height: '40px',
      'padding-left': '14px',
      'padding-right': '6px',
      'user-select': 'none',
    });
    expect(await style(page, '#tbclose', ['width', 'height'])).toEqual({ width: '42px', height: '40px' });
    await page.hover('#tbclose');
    expect(await style(page, '#tbclose', ['background-color', 'color'])).toEqual({
      'background-color': 'rgb(229, 72, 77)',
      color: 'rgb(255, 255, 255)',
    });
    expect((await style(page, '#drail', ['width'])).width).toBe('264px');
  });

  it('stacks the floating layers in order', async () => {
    const levels = await page.evaluate(() =>
      ['#dropzone', '#dock', '#toast', '#overlay', '#ctxmenu'].map((s) => getComputedStyle(document.querySelector(s)!).zIndex),
    );
    expect(levels).toEqual(['40', '50', '60', '100', '200']);
    // The selection's bar takes a place in the flow (the table bar's), over nothing.
    expect((await style(page, '#bulkbar', ['position'])).position).toBe('static');
  });

  // The main column's size marks (app/MainArea: the widths it is below, in page pixels) decide,
  // whatever narrows it (window, rail, interface size): the columns give way the last first.
  it.each([
    [1100, '', [96, 116, 130, 90, 150], 'block', 'block', 'block', 'block', 'block'],
    [1000, 'w1030', [78, 92, 104, 64, 96], 'block', 'block', 'block', 'block', 'block'],
    [850, 'w1030 w870', [78, 92, 104, 64, 28], 'block', 'block', 'block', 'block', 'block'],
    [780, 'w1030 w870 w800', [78, 92, 104, 28], 'block', 'block', 'block', 'none', 'block'],
    [750, 'w1030 w870 w800 w760', [78, 92, 104, 28], 'block', 'block', 'block', 'none', 'none'],
    [700, 'w1030 w870 w800 w760 w730', [78, 92, 28], 'block', 'block', 'none', 'none', 'none'],
    [600, 'w1030 w870 w800 w760 w730 w610', [78, 28], 'block', 'none', 'none', 'none', 'none'],
    [400, 'w1030 w870 w800 w760 w730 w610 w510 w470', [28], 'none', 'none', 'none', 'none', 'none'],
  ] as const)('a main column %i px wide (marked "%s") lays the list out as %j', async (width, marks, fixed, kind, loc, date, size, labels) => {
    await page.setViewportSize({ width: 1400, height: 780 });
    await page.evaluate(
      ([w, m]) => {
        const main = document.querySelector('.main') as HTMLElement;
        main.style.flex = `0 0 ${w}px`;
        main.dataset.below = m;
      },
      [width, marks] as const,
    );
    const widths = await page.evaluate(() => {
      const row = document.querySelector('#frow')!;
      const cells = [...row.children].filter((c) => getComputedStyle(c).display !== 'none');
      return cells.map((c) => Math.round(c.getBoundingClientRect().width));
    });
    expect(widths.slice(1)).toEqual(fixed);
    expect(widths[0]).toBeGreaterThan(0);
    expect((await style(page, '#fkind', ['display'])).display).toBe(kind);
    expect((await style(page, '#floc', ['display'])).display).toBe(loc);
    expect((await style(page, '#fdate', ['display'])).display).toBe(date);
    expect((await style(page, '#fsize', ['display'])).display).toBe(size);
    expect((await style(page, '#btntx', ['display'])).display).toBe(labels);
    // The row's buttons fold to the last one (More) once the actions give way.
    expect((await style(page, '#fshare', ['display'])).display).toBe(marks.includes('w870') ? 'none' : 'flex');
    expect((await style(page, '#fmore', ['display'])).display).toBe('flex');
    await page.evaluate(() => {
      const main = document.querySelector('.main') as HTMLElement;
      main.style.flex = '';
      delete main.dataset.below;
    });
  });

  it.each([
    [1081, 'flex', 'block'],
    [1080, 'none', 'block'],
    [901, 'none', 'block'],
    [900, 'none', 'none'],
  ])('at %i px the rail shows as %s and toolbar labels as %s', async (width, rail, label) => {
    await page.setViewportSize({ width, height: 780 });
    expect((await style(page, '#drail', ['display'])).display).toBe(rail);
    expect((await style(page, '#btntx', ['display'])).display).toBe(label);
    const padding = await style(page, '#tbbtn', ['padding-top', 'padding-left']);
    expect(padding).toEqual(width <= 900 ? { 'padding-top': '6px', 'padding-left': '8px' } : { 'padding-top': '7px', 'padding-left': '12px' });
  });

  it('turns every transition and animation off when the system asks for reduced motion', async () => {
    const moving = async () => ({
      spin: (await style(page, '#spinsvg', ['animation-name']))['animation-name'],
      indet: (await style(page, '#indet', ['animation-name', 'width'])),
      toggle: (await style(page, '#toggle', ['transition-duration']))['transition-duration'],
      knob: (await style(page, '.knob', ['transition-duration']))['transition-duration'],
    });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    expect(await moving()).toMatchObject({ spin: 'kxspin', indet: { 'animation-name': 'xindet' }, toggle: '0.16s', knob: '0.16s' });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const still = await moving();
    expect(still.spin).toBe('none');
    expect(still.indet['animation-name']).toBe('none');
    expect(still.toggle).toBe('0s');
    expect(still.knob).toBe('0s');
    expect((await style(page, '#indet', ['margin-left']))['margin-left']).toBe('0px');
  });

  it('shows the focus ring for keyboard focus on buttons, and only a coloured border on text inputs', async () => {
    await page.focus('#plainbtn');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    const ring = await style(page, '#plainbtn', ['outline-style', 'outline-width', 'outline-offset', 'outline-color']);
    const [ringColour] = await computed(page, [['color', 'rgba(47, 65, 89, .35)']]);
    expect(ring).toEqual({ 'outline-style': 'solid', 'outline-width': '2px', 'outline-offset': '2px', 'outline-color': ringColour });
    await page.keyboard.press('Tab');
    const input = await style(page, '#txt', ['outline-style', 'border-top-color']);
    const [ink] = await computed(page, [['color', '#2f4159']]);
    expect(input).toEqual({ 'outline-style': 'none', 'border-top-color': ink });
    await page.keyboard.press('Tab');
    expect((await style(page, '#select', ['outline-offset']))['outline-offset']).toBe('1px');
  });

  it('dims a disabled primary button and gives it the default cursor', async () => {
    expect(await style(page, '#disabled', ['opacity', 'cursor'])).toEqual({ opacity: '0.55', cursor: 'default' });
  });

  it('hides row buttons until the row is hovered or holds the focus', async () => {
    await page.mouse.move(1, 1);
    expect((await style(page, '#rowacts', ['opacity']))['opacity']).toBe('0');
    await page.focus('#rowbtn');
    expect((await style(page, '#rowacts', ['opacity', 'pointer-events']))).toEqual({ opacity: '1', 'pointer-events': 'auto' });
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
  });

  it('keeps a checked tile box visible; a minimised dock shows its header without a border', async () => {
    await page.mouse.move(1, 1);
    expect((await style(page, '#gtcheck', ['opacity'])).opacity).toBe('0');
    await page.check('#gtcheck');
    await page.mouse.move(1, 1);
    expect((await style(page, '#gtcheck', ['opacity'])).opacity).toBe('1');
    expect((await style(page, '#dockbody', ['display'])).display).toBe('none');
    expect((await style(page, '#dockh', ['border-bottom-style']))['border-bottom-style']).toBe('none');
  });

  it('puts a card’s buttons under its text when the card is narrow, never squeezing the text', async () => {
    const boxes = await page.evaluate(() => {
      const info = document.querySelector('#cardinfo')!.getBoundingClientRect();
      const acts = document.querySelector('#cardacts')!.getBoundingClientRect();
      return { info: info.width, below: acts.top >= info.bottom };
    });
    expect(boxes.info).toBeGreaterThanOrEqual(220);
    expect(boxes.below).toBe(true);
  });

  it('cuts a long folder crumb but keeps at least 2.5em', async () => {
    expect(await style(page, '#crumbfolder', ['min-width', 'text-overflow', 'white-space'])).toEqual({
      'min-width': '35px',
      'text-overflow': 'ellipsis',
      'white-space': 'nowrap',
    });
  });

  it('centres dialogs on a 45% black backdrop', async () => {
    expect(await style(page, '#overlay', ['background-color', 'position'])).toEqual({
      'background-color': 'rgba(0, 0, 0, 0.45)',
      position: 'fixed',
    });
    expect(await style(page, '#modal', ['width', 'padding-top', 'border-top-left-radius'])).toEqual({
      width: '380px',
      'padding-top': '20px',
      'border-top-left-radius': '16px',
    });
  });
});
