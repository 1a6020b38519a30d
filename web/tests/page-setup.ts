// Runs before each test file: points the page at the test service and cleans up after each test.
import { cleanup, configure } from '@testing-library/react';
import { afterEach, inject } from 'vitest';

// findBy* and waitFor wait for a state that comes after replies of the test service and renders of
// the whole window; on a CI machine busy with the native build that takes longer than the library's
// one second. A passing wait ends as soon as its state shows.
configure({ asyncUtilTimeout: 10_000 });

const url = inject('serviceUrl');
if (url) window.__KWD_SETTINGS__ = { apiBase: `${url}/api`, webBase: url };

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.webkit;
});
