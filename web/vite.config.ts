import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { licensesPlugin } from './scripts/licenses-plugin.mjs';

// Build-time settings: the production defaults, overridden by the environment of the build (CMake
// passes its cache values). At run time the shell may inject other values (see src/settings.ts).
const API_BASE = process.env.KORVANE_API_BASE || 'https://api.korvane.example/api';
const WEB_BASE = process.env.KORVANE_WEB_BASE || 'https://korvane.example';

export default defineConfig({
  plugins: [react(), licensesPlugin()],
  define: {
    __KWD_API_BASE__: JSON.stringify(API_BASE),
    __KWD_WEB_BASE__: JSON.stringify(WEB_BASE),
  },
  server: { port: 1421, strictPort: true, fs: { allow: ['..'] } },
  build: {
    outDir: process.env.KWD_WEB_OUTDIR || 'dist',
    emptyOutDir: true,
    target: 'safari16',
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        // The licence notices load on demand as an asset of their own.
        chunkFileNames: (chunk) =>
          chunk.moduleIds.some((id) => id.includes('kwd-licenses')) ? 'assets/licenses-[hash].js' : 'assets/[name]-[hash].js',
      },
    },
  },
});
