// Build of the page (dist/, embedded by the desktop shell) and of the browser suite's page (dist-e2e/,
// the same interface over the fake backend); also the unit tests' settings.
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig(({ mode }) => ({
  plugins: [react()],
  // Relative asset URLs work over the shell's own scheme as well as over http.
  base: './',
  build: {
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: true,
    // No inline script or module preload polyfill: the page's policy allows scripts from 'self' only.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: mode === 'e2e' ? ['test.html', 'frame-lab.html'] : 'index.html',
      onwarn(w, warn) {
        if (w.code === 'INVALID_ANNOTATION' && w.id?.includes('/virtua/')) return;
        warn(w);
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    env: { TZ: 'Europe/Moscow' },
    // Generous limits: a loaded CI machine is slow, and a passing test never waits for them.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
}));
