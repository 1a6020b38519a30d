import { defineConfig } from 'vitest/config';

// Style checks run in a real browser engine (Debian's chromium through playwright-core).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/styles/**/*.test.ts'],
    testTimeout: 60000,
    // Starting the browser can take long on a machine busy with the native build.
    hookTimeout: 170000,
  },
});
