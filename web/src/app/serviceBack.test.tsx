// The service coming back, in the real window against the test service, counting the requests it
// sees: a failed load tries again by itself once per sign of the service coming back, never on its own
// answers, and an endpoint that keeps failing while the rest of the service answers is not asked again
// and again; one press of Try again is one load.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative } from '../../tests/fakeNative';
import { HAS_SERVICE, injectFault, newAccount, NO_SERVICE_REASON, requestsWithToken, seedFile } from '../../tests/service';
import { noteAnswered, noteUnreachable } from '../api/reachability';
import { createMemoryStore, setTokenStore } from '../api/session';
import { checkSession } from '../api/sessionCheck';
import { fakeAccount, TestWindow } from './testing';

const BROWSE = '/api/storage/browse';
const DUPLICATES = '/api/storage/duplicates';
const USAGE = '/api/storage/usage';
const FAILURE = 'Could not reach Korvane. Check your connection and try again.';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(!HAS_SERVICE)(`the service coming back${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  beforeEach(async () => {
    token = (await newAccount()).token;
    // Something stored, so that the storage meter offers Clean up.
    await seedFile(token, { name: 'notes.txt', content: 'some notes\n' });
  });

  /** How many requests of the account went to `path` (its query left out). */
  const count = async (path: string) => (await requestsWithToken(token)).filter((r) => r.path === path).length;

  /** Waits `ms`, then the count; the page's work of the meantime landed. */
  const countAfter = async (path: string, ms: number) => {
    await act(() => sleep(ms));
    return count(path);
  };

  const openWindow = async () => {
    installFakeNative();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow account={account} />);
    return screen.findByRole('navigation', { name: 'Places' });
  };

  const main = () => screen.getByRole('main');
  const failureShown = () => waitFor(() => expect(within(main()).getByRole('alert').textContent).toBe(FAILURE), { timeout: 5000 });

  /** The usage figures answer a little later than the listing's failure shows, as over a real network. */
  const slowUsage = () => injectFault({ method: 'GET', path: USAGE, token, delayMs: 150, count: 0 });

  // A gateway dropping the listing (no answer the page can read) while the usage figures answer: the
  // figures' answer read as "the service is back" and loaded the view again, whose listing dropped
  // again, without end (40 listings in 300 ms).
  it('a dropped listing whose usage figures answer is not asked again and again', async () => {
    await injectFault({ method: 'GET', path: BROWSE, token, close: true, count: 0 });
    await slowUsage();
    await openWindow();
    await failureShown();
    expect(await countAfter(BROWSE, 1500)).toBe(1);
    expect(await count(USAGE)).toBe(1);
  });

  // The view and Free up space's lists, each with a dropped endpoint: the answers of one's tries read as
  // the service coming back for the other, and the two kept each other going. Each tries once more at
  // most.
  it('two failed loads do not keep each other going', async () => {
    await injectFault({ method: 'GET', path: BROWSE, token, close: true, count: 0 });
    await injectFault({ method: 'GET', path: DUPLICATES, token, close: true, count: 0 });
    await slowUsage();
    await openWindow();
    await failureShown();
    await userEvent.click(await screen.findByRole('button', { name: 'Clean up' }));
    const dialog = await screen.findByRole('dialog');
    await userEvent.click(within(dialog).getByRole('tab', { name: 'Duplicates' }));
    await waitFor(() => expect(within(dialog).getByText(FAILURE)).toBeTruthy(), { timeout: 5000 });
    expect(await countAfter(BROWSE, 1500)).toBeLessThanOrEqual(2);
    expect(await count(DUPLICATES)).toBeLessThanOrEqual(2);
    // And it stays so.
    const browsed = await count(BROWSE);
    const duplicates = await count(DUPLICATES);
    expect(await countAfter(BROWSE, 1000)).toBe(browsed);
    expect(await count(DUPLICATES)).toBe(duplicates);
  });

  /** The service away for the window's first load: its listing and its usage figures dropped. */
  const awayOnce = async () => {
    await injectFault({ method: 'GET', path: BROWSE, token, close: true, count: 1 });
    await injectFault({ method: 'GET', path: USAGE, token, close: true, count: 1 });
  };

  // Try again loaded the listing twice: its own answer read as the service coming back and started a
  // second, silent load.
  it('one press of Try again is one load', async () => {
    await awayOnce();
    await openWindow();
    await failureShown();
    expect(await count(BROWSE)).toBe(1);
    await userEvent.click(within(main()).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(within(main()).queryByRole('alert')).toBeNull(), { timeout: 5000 });
    expect(await countAfter(BROWSE, 1000)).toBe(2);
  });

  it('the network coming back loads once', async () => {
    await awayOnce();
    await openWindow();
    await failureShown();
    act(() => {
      window.dispatchEvent(new Event('online'));
    });
    await waitFor(() => expect(within(main()).queryByRole('alert')).toBeNull(), { timeout: 5000 });
    expect(await countAfter(BROWSE, 1000)).toBe(2);
  });

  // While a try of its own runs (the service came back, its answer is slow), Try again waits: pressing
  // it makes no second load.
  it('Try again is not clickable while the view tries again by itself', async () => {
    await injectFault({ method: 'GET', path: BROWSE, token, close: true, count: 1 });
    await openWindow();
    await failureShown();
    // The first load has ended: its usage figures came too.
    await screen.findByRole('button', { name: 'Clean up' });
    await act(() => sleep(50));
    await injectFault({ method: 'GET', path: BROWSE, token, delayMs: 800, count: 1 });
    act(() => {
      // Another request of the page got through after one could not.
      noteUnreachable();
      noteAnswered();
    });
    const retry = within(main()).getByRole('button', { name: 'Try again' });
    await waitFor(() => expect((retry as HTMLButtonElement).disabled).toBe(true));
    await userEvent.click(retry);
    await waitFor(() => expect(within(main()).queryByRole('alert')).toBeNull(), { timeout: 5000 });
    expect(await countAfter(BROWSE, 1000)).toBe(2);
  });
});
