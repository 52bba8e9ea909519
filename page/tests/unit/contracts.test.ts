import { describe, expect, it } from 'vitest'
import { DEFAULT_VERSION } from '../../src/state'
import { projectVersion } from '../../tools/project-version'
import packageJson from '../../package.json'

describe('what the page and the native side both hold', () => {
  it('the version is CMake project()\'s: in package.json and in the page', () => {
    expect(projectVersion()).toMatch(/^\d+\.\d+\.\d+$/)
    expect(packageJson.version).toBe(projectVersion())
    expect(DEFAULT_VERSION).toBe(projectVersion())
  })

  it('a CMakeLists.txt without the project line is refused with a clear error', () => {
    const url = new URL('../../package.json', import.meta.url)
    expect(() => projectVersion(url)).toThrow(/no "project\(tarnly VERSION x\.y\.z" line/)
  })
})
