import { defineConfig } from 'vitest/config';

// Benchmarks of the page's own work (not part of the test run): `npx vitest run --config vitest.bench.config.ts`.
export default defineConfig({
  define: {
    __KWD_API_BASE__: JSON.stringify('https://api.korvane.example/api'),
    __KWD_WEB_BASE__: JSON.stringify('https://korvane.example'),
  },
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.ts'],
    testTimeout: 600000,
  },
});
