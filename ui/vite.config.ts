// Build of the page (dist/, embedded by the desktop shell) and of the browser suite's page (dist-e2e/,
// the same interface over the fake backend); also the unit tests' settings.
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { compactTokens } from './build/compactTokens';
import { localReact } from './build/localReact';

export default defineConfig(({ command, mode }) => ({
  // The built page writes its elements as createElement(type, props, ...children), which packs closer
  // than the automatic runtime's jsx(type, { ...props, children: [...] }), and reaches React's exports
  // through constants the minifier can shorten (build/localReact.ts). The unit tests keep the
  // automatic runtime; the browser suite runs the built page.
  plugins: command === 'build' ? [react({ jsxRuntime: 'classic' }), localReact()] : [react()],
  esbuild: command === 'build'
    ? { jsxFactory: 'createElement', jsxFragment: 'Fragment', jsxInject: "import { createElement, Fragment } from 'react'" }
    : {},
  css: { postcss: { plugins: command === 'build' ? [compactTokens()] : [] } },
  // Relative asset URLs work over the shell's own scheme as well as over http.
  base: './',
  build: {
    // The page runs only in WebKitGTK 2.4x and Debian's Chromium, which have all of ES2022: no syntax
    // is lowered and no helpers are added. The style sheet keeps its own targets, whose vendor
    // prefixes (-webkit-user-select) WebKitGTK still needs.
    target: 'es2022',
    cssTarget: ['es2020', 'edge88', 'firefox78', 'chrome87', 'safari14'],
    // terser packs the script closer than esbuild does (about 3.5 KB less Brotli, React included),
    // with its safe transforms only.
    minify: 'terser',
    terserOptions: { ecma: 2020, compress: { passes: 2 } },
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: true,
    // No inline script or module preload polyfill: the page's policy allows scripts from 'self' only.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: mode === 'e2e' ? ['test.html', 'frame-lab.html'] : 'index.html',
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'build/**/*.test.ts'],
    setupFiles: ['src/test-setup.ts'],
    // The letter frame's sheet is text the frame document carries, so the tests read it as it is.
    css: { include: [/letterFrame\.css/] },
    env: { TZ: 'Europe/Moscow' },
    // Generous limits: a loaded CI machine is slow, and a passing test never waits for them.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
}));
