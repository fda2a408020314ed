import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { build, type Plugin } from 'vite';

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

// The page bridge, a script of its own that the host injects at document start: one
// file without imports, unminified (the host writes over marks in it), among the assets
// under the name src/host/bridge_protocol.hpp gives it.
const BRIDGE_ASSET = 'page-bridge.js';

function pageBridge(): Plugin {
  return {
    name: 'page-bridge',
    apply: 'build',
    async generateBundle() {
      const out = await build({
        configFile: false,
        logLevel: 'warn',
        publicDir: false,
        build: {
          write: false,
          minify: false,
          sourcemap: false,
          rolldownOptions: { output: { strict: true } },
          lib: {
            entry: fileURLToPath(new URL('./src/bridge/entry.ts', import.meta.url)),
            formats: ['iife'],
            name: 'morvalenBridge',
            fileName: () => BRIDGE_ASSET,
          },
        },
      });
      const chunks = (Array.isArray(out) ? out : [out]).flatMap((o) => ('output' in o ? o.output : []));
      const chunk = chunks.find((c) => c.type === 'chunk' && c.fileName === BRIDGE_ASSET);
      if (!chunk || chunk.type !== 'chunk' || chunks.length !== 1)
        this.error(`the page bridge built as ${chunks.map((c) => c.fileName)}`);
      this.emitFile({ type: 'asset', fileName: BRIDGE_ASSET, source: chunk.code });
    },
  };
}

export default defineConfig({
  plugins: [react(), keepEntryStyle(), pageBridge()],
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
