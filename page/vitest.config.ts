import { defineConfig } from 'vitest/config'
import { projectVersion } from './tools/project-version.ts'

export default defineConfig({
  define: { __TARNLY_VERSION__: JSON.stringify(projectVersion()) },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['tests/support/all-languages.ts'],
  },
})
