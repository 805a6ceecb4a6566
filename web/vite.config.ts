/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// JSX goes through esbuild's automatic runtime, so no React plug-in is needed.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Assets are embedded in the binary: keep names stable and few.
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      // "use client" markers in router modules mean nothing to a client-only bundle.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      // Libraries in chunks of their own: React for the first paint (cached
      // across releases), the editor's for the workspace, which loads on demand.
      output: {
        manualChunks(id) {
          if (/node_modules\/(react|react-dom|scheduler|react-router)\//.test(id)) return 'react';
          // The editor's view and state with everything they import, so the two
          // editor chunks never import each other.
          if (/node_modules\/(@codemirror\/(view|state)|style-mod|w3c-keyname|crelt|@marijn)\//.test(id)) return 'codemirror-core';
          if (/node_modules\/(@codemirror|@lezer|codemirror)\//.test(id)) return 'codemirror';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    testTimeout: 15000,
  },
});
