import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Benchmarks of the page's actions against the local test service and of the sync engine's own work;
// not part of the test run: `npx vitest run --config vitest.bench.config.ts [file]`.
export default defineConfig({
  plugins: [react()],
  define: {
    __KWD_API_BASE__: JSON.stringify('https://api.korvane.example/api'),
    __KWD_WEB_BASE__: JSON.stringify('https://korvane.example'),
  },
  test: {
    environment: 'jsdom',
    include: ['bench/**/*.bench.test.ts'],
    globalSetup: ['tests/service-setup.ts'],
    setupFiles: ['tests/page-setup.ts'],
    fileParallelism: false,
    testTimeout: 600000,
    hookTimeout: 600000,
  },
});
