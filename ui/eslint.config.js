// Lint rules of the interface; letter and snippet HTML may reach the DOM in two files only.
import js from '@eslint/js';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'dist-e2e/', 'dist-bench/', 'node_modules/', 'test-artifacts/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    ...react.configs.flat.recommended,
    settings: { react: { version: '19.3' } },
    languageOptions: { ...react.configs.flat.recommended.languageOptions, globals: globals.browser },
  },
  react.configs.flat['jsx-runtime'],
  reactHooks.configs['recommended-latest'],
  {
    files: ['**/*.{ts,tsx}'],
    rules: {
      'react/no-danger': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  // The one use of search snippets (escaped by snippetToHtml) and the sandboxed letter frame.
  { files: ['src/format/SnippetHtml.tsx', 'src/areas/MailFrame.tsx'], rules: { 'react/no-danger': 'off' } },
  // Browser suite and bench scripts run in Node; their page callbacks run in the page.
  { files: ['e2e/**/*.mjs', 'bench/**/*.mjs'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  { files: ['eslint.config.js'], languageOptions: { globals: globals.node } },
);
