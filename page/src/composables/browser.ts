// Minimal shapes of the browser objects the composables use, so tests can pass fakes.

export interface StorageLike {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
}

export interface MediaQueryLike {
  readonly matches: boolean
  addEventListener(type: 'change', listener: (event: { matches: boolean }) => void): void
  removeEventListener(type: 'change', listener: (event: { matches: boolean }) => void): void
}

export type MatchMedia = (query: string) => MediaQueryLike

/** The document root: receives lang, dir and the `dark` class. */
export interface RootElementLike {
  setAttribute(name: string, value: string): void
  readonly classList: { toggle(token: string, force?: boolean): boolean }
}

export type WarnConsole = Pick<Console, 'warn'>

/** Storage can throw on access (disabled or sandboxed); treat that as "no storage". */
export function defaultStorage(): StorageLike | undefined {
  try {
    return globalThis.localStorage ?? undefined
  } catch {
    return undefined
  }
}

export function defaultMatchMedia(): MatchMedia | undefined {
  return typeof globalThis.matchMedia === 'function'
    ? (query) => globalThis.matchMedia(query)
    : undefined
}

export function defaultRoot(): RootElementLike | undefined {
  return typeof document === 'undefined' ? undefined : document.documentElement
}

export function defaultPreferredLanguages(): { languages?: readonly string[]; language?: string } {
  return typeof navigator === 'undefined'
    ? {}
    : { languages: navigator.languages, language: navigator.language }
}
