import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { projectVersion } from './tools/project-version.ts'

// The host compiles exactly three files into the program: index.html, one script
// and one style sheet, so everything is bundled into a single chunk.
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
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
})
