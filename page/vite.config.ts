import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { projectVersion } from './tools/project-version.ts'

// The host compiles every built file into the program. The start needs index.html, one
// script and one style sheet; the views not shown at start and every language but
// English are chunks of their own, fetched from the same table when first needed.
export default defineConfig({
  plugins: [vue()],
  // The fallback version shown until the host answers: CMake's, at build time.
  define: { __TARNLY_VERSION__: JSON.stringify(projectVersion()) },
  build: {
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: Number.POSITIVE_INFINITY,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        // Everything the start needs in one script (one request, one decompression).
        codeSplitting: { groups: [{ name: 'index', tags: ['$initial'] }] },
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
})
