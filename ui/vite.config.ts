import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

// The entry page's inline style block ships exactly as written (the CSS pipeline
// would minify it and drop its comment).
function keepEntryStyle(): Plugin {
  const source = readFileSync(fileURLToPath(new URL('./index.html', import.meta.url)), 'utf8');
  const block = /<style>[\s\S]*?<\/style>/.exec(source)?.[0];
  return {
    name: 'keep-entry-style',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => (block ? html.replace(/<style>[\s\S]*?<\/style>/, () => block) : html),
    },
  };
}

export default defineConfig({
  plugins: [react(), keepEntryStyle()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Component tests render whole views; a busy machine can take many seconds over one.
    testTimeout: 120_000,
    // Half the cores: vitest gives a worker a fixed minute to start, which a busy machine
    // shared among as many workers as cores can exceed.
    maxWorkers: Math.max(2, Math.floor(availableParallelism() / 2)),
  },
});
