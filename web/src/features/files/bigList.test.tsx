import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import type { FileRecord } from '../../api/records';
import type { Screen } from '../../app/screen';
import { NO_USAGE, signedInAs, TestWindow } from '../../app/testing';
import { screen as filesScreen } from './index';
import { gridColumns } from './FileGrid';
import { LIST_ROW_HEIGHT } from './FileList';

const files: FileRecord[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `f${i}`,
  name: `file ${String(i).padStart(5, '0')}.txt`,
  size: i,
  mimeType: 'text/plain',
}));

const bigFolder: Screen = {
  ...filesScreen,
  routes: { files: { ...filesScreen.routes!.files!, load: async () => ({ folders: [], files }) } },
};

describe('a folder of 10,000 files', () => {
  it('draws only the rows near the visible part, and follows the scrolling', async () => {
    installFakeNative();
    const { container } = render(<TestWindow screens={[bigFolder]} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(screen.getByRole('row', { name: 'file 00000.txt' })).toBeTruthy());
    const drawn = () => container.querySelectorAll('.lrow').length;
    expect(drawn()).toBeLessThan(100);
    const scroller = container.querySelector('.listwrap') as HTMLElement;
    // jsdom does no layout: the list's body moves up as the area scrolls, as in the web view.
    const body = container.querySelector('[role=rowgroup]') as HTMLElement;
    body.getBoundingClientRect = () => new DOMRect(0, 40 - scroller.scrollTop, 800, 10_000 * LIST_ROW_HEIGHT);
    scroller.scrollTop = 5_000 * LIST_ROW_HEIGHT;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(screen.getByRole('row', { name: 'file 05000.txt' })).toBeTruthy());
    expect(screen.queryByRole('row', { name: 'file 00000.txt' })).toBeNull();
    expect(drawn()).toBeLessThan(100);
  });

  it('the grid also draws only the tiles near the visible part', async () => {
    installFakeNative();
    const { container } = render(<TestWindow screens={[bigFolder]} account={signedInAs()} view={NO_USAGE} />);
    await waitFor(() => expect(screen.getByRole('row', { name: 'file 00000.txt' })).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Grid view' }));
    expect(screen.getByRole('gridcell', { name: 'file 00000.txt' })).toBeTruthy();
    expect(container.querySelectorAll('.gtile').length).toBeLessThan(100);
    expect(gridColumns(150 + 4)).toBe(1);
    expect(gridColumns(4 * 150 + 3 * 12 + 4)).toBe(4);
    expect(gridColumns(4 * 150 + 3 * 12 + 3)).toBe(3);
  });
});
