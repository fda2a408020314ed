// The UI's lint rules: ESLint's and typescript-eslint's recommended sets and the rules of
// hooks. Run from ui/ as `npm run lint`.

import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

export default defineConfig([
  {
    basePath: '..',
    ignores: ['dist/**', 'node_modules/**', 'lint/node_modules/**'],
  },
  {
    basePath: '..',
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    basePath: '..',
    files: ['**/*.test.{ts,tsx}', 'src/test/**'],
    rules: {
      // Tests hand the code deliberately malformed values, and mock modules with require().
      '@typescript-eslint/no-explicit-any': 'off',
      '@typescript-eslint/no-require-imports': 'off',
      // A mocked component's effect runs once, as the real one's does.
      'react-hooks/exhaustive-deps': 'off',
    },
  },
]);
