import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { licensesPlugin } from './scripts/licenses-plugin.mjs';

export default defineConfig({
  plugins: [react(), licensesPlugin()],
  define: {
    __KWD_API_BASE__: JSON.stringify('https://api.korvane.example/api'),
    __KWD_WEB_BASE__: JSON.stringify('https://korvane.example'),
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    globalSetup: ['tests/service-setup.ts'],
    setupFiles: ['tests/page-setup.ts'],
    // Modest: the page's tests share the machine with the native build and tests under ctest -j.
    maxWorkers: 4,
    // Files share one test service, and faults on paths every file uses (sign-in) cannot be told
    // apart by token: run the files one after another.
    fileParallelism: false,
    testTimeout: 20000,
    hookTimeout: 30000,
  },
});
