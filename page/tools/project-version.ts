import { readFileSync } from 'node:fs'

/**
 * The app's version as CMake's project() line states it: the one place it is written.
 * Read from the repository, so that the page still builds without CMake.
 */
export function projectVersion(cmakeLists: URL = new URL('../../CMakeLists.txt', import.meta.url)): string {
  const found = /^project\(tarnly VERSION (\d+\.\d+\.\d+)\b/m.exec(readFileSync(cmakeLists, 'utf8'))
  if (!found) throw new Error(`no "project(tarnly VERSION x.y.z" line in ${cmakeLists.pathname}`)
  return found[1]
}
