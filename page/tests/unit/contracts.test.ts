import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { ERROR_TABLE } from '../../src/errors'
import { DEFAULT_VERSION } from '../../src/state'
import { projectVersion } from '../../tools/project-version'
import packageJson from '../../package.json'

/** The engine's sentences by error name, in the order the engine declares them. */
function engineSentences(): Array<[name: string, sentence: string]> {
  const source = readFileSync(new URL('../../../src/engine/errors.cpp', import.meta.url), 'utf8')
  return [...source.matchAll(/EngineError::(\w+)\W[^"]*?"([^"]*)"/g)].map((m) => [m[1], m[2]])
}

describe('what the page and the native side both hold', () => {
  it('the translation table has every engine sentence, in the engine order, but the untranslated ones', () => {
    const engine = engineSentences()
    expect(engine.length).toBeGreaterThan(10)
    // The tray's failure is handled where the page pushes its labels, never translated.
    const untranslated = ['tray_unavailable']
    const translated = engine.filter(([name]) => !untranslated.includes(name)).map(([, sentence]) => sentence)
    expect(ERROR_TABLE.map(([sentence]) => sentence)).toEqual(translated)
  })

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
