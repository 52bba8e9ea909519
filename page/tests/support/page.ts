import { effectScope } from 'vue'
import { afterEach, vi } from 'vitest'
import { createPage, type PageOptions } from '../../src/composables/usePage'
import type { KeyEventLike, KeyTarget } from '../../src/composables/useHotkeyCapture'
import type { StorageLike } from '../../src/composables/browser'
import type { Timers } from '../../src/composables/useUpdates'
import { createHost, type Bridge, type WindowInfo } from '../../src/host'
import { installFakeHost, type Scenario } from './fake-host'

export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial))
  const writes: Array<[string, string]> = []
  const storage: StorageLike = {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => {
      writes.push([k, v])
      data.set(k, v)
    },
  }
  return { storage, writes, data }
}

/** The page's window as the recorder sees it: dispatch() runs the capturing listeners. */
export function keyWindow() {
  const listeners = new Set<(event: KeyEventLike) => void>()
  const target: KeyTarget = {
    addEventListener: (_type, listener, capture) => void (capture && listeners.add(listener)),
    removeEventListener: (_type, listener) => void listeners.delete(listener),
  }
  /** Presses one key; answers whether the press was consumed. */
  function press(code: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}, key?: string) {
    let consumed = false
    const event: KeyEventLike = {
      code,
      key: key ?? code,
      ctrlKey: !!mods.ctrl,
      altKey: !!mods.alt,
      shiftKey: !!mods.shift,
      preventDefault: () => void (consumed = true),
      stopImmediatePropagation: () => void (consumed = true),
    }
    listeners.forEach((l) => l(event))
    return consumed
  }
  return { target, listeners, press }
}

/** Timers run only when the test says so. */
export function manualTimers() {
  const pending = new Map<number, { run: () => void; ms: number }>()
  let next = 1
  const timers: Timers = {
    setTimeout: (run, ms) => (pending.set(next, { run, ms }), next++),
    clearTimeout: (handle) => void pending.delete(handle as number),
  }
  return {
    timers,
    pending,
    runAll() {
      const due = [...pending.values()]
      pending.clear()
      due.forEach((t) => t.run())
    },
  }
}

const scopes: Array<ReturnType<typeof effectScope>> = []
afterEach(() => scopes.splice(0).forEach((s) => s.stop()))

/** The shell's answer for the app's version: not the built-in one, so tests see which the page shows. */
export const HOST_VERSION = '0.3.1'

/**
 * The fake host in a window of the page's own, reached through the page's real host
 * adapter as the shells' bridge is. One window per page: a test may run two pages.
 */
export function hostOn(scenario: Scenario) {
  const window: { tarnly?: Bridge } = {}
  const fake = installFakeHost(scenario, window)
  return { fake, host: createHost(() => window.tarnly) }
}

/** A page in English on a fake host, storage, window and timers. */
export function pageOn(
  windows: WindowInfo[],
  hidden: WindowInfo[] = [],
  options: Partial<PageOptions> & { stored?: Record<string, string> } = {},
) {
  const { fake, host } = hostOn({ windows, hidden, version: HOST_VERSION })
  const store = memoryStorage({ 'window-opacity-preferences': '{"language":"en"}', ...options.stored })
  const keys = keyWindow()
  const clock = manualTimers()
  const warn = vi.fn()
  const scope = effectScope()
  scopes.push(scope)
  const page = scope.run(() =>
    createPage({
      host,
      storage: store.storage,
      matchMedia: undefined,
      root: undefined,
      preferredLanguages: { languages: ['en'] },
      console: { warn },
      keyTarget: keys.target,
      timers: clock.timers,
      ...options,
    }),
  )!
  return { page, fake, store, keys, clock, warn }
}
