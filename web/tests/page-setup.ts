// Runs before each test file: points the page at the test service and cleans up after each test.
import { cleanup } from '@testing-library/react';
import { afterEach, inject } from 'vitest';

const url = inject('serviceUrl');
if (url) window.__KWD_SETTINGS__ = { apiBase: `${url}/api`, webBase: url };

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.webkit;
});
