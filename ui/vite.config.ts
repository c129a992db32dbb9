import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build output is compiled into the executable by the context generator,
// which reads ../dist: one script bundle and one style sheet, no code splitting.
export default defineConfig({
  plugins: [react()],
  base: '/',
  publicDir: false,
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/__tests__/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // A guard against a hang, not a speed limit: nothing here waits on the clock, and renders
    // that take a second alone take several beside other builds on a shared machine.
    testTimeout: 60_000,
  },
});
