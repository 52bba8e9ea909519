import { effectScope, nextTick } from 'vue'
import { afterEach, describe, expect, it } from 'vitest'
import { createPage, type PageOptions } from '../../src/composables/usePage'
import type { MediaQueryLike, StorageLike } from '../../src/composables/browser'
import { projectVersion } from '../../tools/project-version'
import { fakeHost, win } from '../support/fake-host'

const KEY = 'window-opacity-preferences'

function fakeStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial))
  const writes: string[] = []
  const storage: StorageLike = {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => {
      writes.push(v)
      data.set(k, v)
    },
  }
  return { storage, writes, record: () => JSON.parse(data.get(KEY) ?? 'null') }
}

function fakeMedia(dark: boolean) {
  const listeners = new Set<(e: { matches: boolean }) => void>()
  const query: MediaQueryLike = {
    get matches() {
      return dark
    },
    addEventListener: (_t, l) => listeners.add(l),
    removeEventListener: (_t, l) => listeners.delete(l),
  }
  return {
    matchMedia: () => query,
    listeners,
    set(next: boolean) {
      dark = next
      listeners.forEach((l) => l({ matches: next }))
    },
  }
}

function fakeRoot() {
  const attrs: Record<string, string> = {}
  const classes = new Set<string>()
  return {
    attrs,
    classes,
    setAttribute: (n: string, v: string) => void (attrs[n] = v),
    classList: { toggle: (t: string, on?: boolean) => (on ? classes.add(t) : classes.delete(t), !!on) },
  }
}

const scopes: Array<ReturnType<typeof effectScope>> = []
afterEach(() => scopes.splice(0).forEach((s) => s.stop()))

function setup(options: Partial<PageOptions> & { prefs?: object } = {}) {
  const fake = fakeHost([win('A1', 'Editor'), win('B2', 'Browser', { is_topmost: true })], [win('C3', 'Chat')])
  const store = fakeStorage(options.prefs ? { [KEY]: JSON.stringify(options.prefs) } : {})
  const media = fakeMedia(false)
  const root = fakeRoot()
  const warnings: unknown[][] = []
  const scope = effectScope()
  scopes.push(scope)
  const page = scope.run(() =>
    createPage({
      host: fake.host,
      storage: store.storage,
      matchMedia: media.matchMedia,
      root,
      preferredLanguages: { languages: ['en-US'] },
      console: { warn: (...args: unknown[]) => void warnings.push(args) },
      ...options,
    }),
  )!
  return { page, fake, store, media, root, warnings }
}

describe('start-up', () => {
  it('lists, lists hidden, then pushes labels and asks the version', async () => {
    const { page, fake } = setup()
    await page.start()
    await nextTick()
    const order = fake.names()
    expect(order.slice(0, 4)).toEqual(['modifiedWindows', 'listWindows', 'listHiddenWindows', 'setWindowTitle'])
    expect(order.indexOf('setTrayLocale')).toBeGreaterThan(order.indexOf('setWindowTitle'))
    expect(order).toContain('appVersion')
    expect(fake.state.title).toBe('Tarnly — Window Hider')
    expect(fake.state.tray).toEqual({ showLabel: 'Show main window', quitLabel: 'Quit', tooltip: 'Tarnly — Window Hider' })
    expect(page.state.update.currentVersion).toBe('0.3.1')
    expect(page.state.status).toEqual({ text: 'Found 2 windows', tone: 'neutral' })
  })

  it('says how many windows were put back at start, after the listing', async () => {
    const { page, fake } = setup()
    fake.state.restoredAtStart = 3
    await page.start()
    expect(fake.names()).toContain('restoredAtStart')
    expect(page.state.status.tone).toBe('success')
    expect(page.state.status.text).toContain('3')
  })

  it('says nothing of recovery when nothing was put back', async () => {
    const { page } = setup()
    await page.start()
    expect(page.state.status).toEqual({ text: 'Found 2 windows', tone: 'neutral' })
  })

  it('keeps the built-in version, CMake\'s, when the version query fails', async () => {
    const { page, fake } = setup()
    fake.failNext('appVersion', 'no version')
    await page.start()
    expect(page.state.update.currentVersion).toBe(projectVersion())
  })

  it('pushes the language chosen before start-up ended, once', async () => {
    const { page, fake } = setup()
    page.state.language = 'de'
    await nextTick()
    expect(fake.names()).not.toContain('setWindowTitle')
    await page.start()
    expect(fake.calls.filter((c) => c.name === 'setWindowTitle').map((c) => c.args[0])).toEqual([
      'Tarnly — Fenster ausblenden',
    ])
  })
})

describe('preferences record', () => {
  it('is not written when start-up changes nothing', async () => {
    const { page, store } = setup({ prefs: { opacity: 60, selectedId: 'B2', themeMode: 'light', language: 'en' } })
    await page.start()
    await nextTick()
    expect(store.writes).toEqual([])
  })

  it('is rewritten when the remembered window is gone', async () => {
    const { page, store } = setup({ prefs: { selectedId: 'FF', language: 'en' } })
    await page.start()
    await nextTick()
    expect(page.state.selectedId).toBe('A1')
    expect(store.record()).toEqual({ opacity: 78, selectedId: 'A1', themeMode: 'system', language: 'en' })
  })

  it('is written once for all changes of one turn', async () => {
    const { page, store } = setup({ prefs: { language: 'en' } })
    page.state.opacity = 55
    page.state.themeMode = 'dark'
    page.state.language = 'fr'
    await nextTick()
    expect(store.writes).toHaveLength(1)
    expect(store.record()).toEqual({ opacity: 55, selectedId: '', themeMode: 'dark', language: 'fr' })
  })

  it('survives a storage that throws', async () => {
    const broken: StorageLike = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new Error('full')
      },
    }
    const { page } = setup({ storage: broken })
    page.state.opacity = 40
    await nextTick()
    expect(page.state.opacity).toBe(40)
    expect(page.state.language).toBe('en')
  })
})

describe('theme', () => {
  it('follows the system while in "system", and the button pins the opposite', async () => {
    const { page, media, root } = setup()
    page.start()
    expect(root.classes.has('dark')).toBe(false)
    media.set(true)
    expect(root.classes.has('dark')).toBe(true)
    page.toggleTheme()
    expect(page.state.themeMode).toBe('light')
    media.set(false)
    media.set(true)
    expect(root.classes.has('dark')).toBe(false)
    page.toggleTheme()
    expect(page.state.themeMode).toBe('dark')
    page.stop()
    expect(media.listeners.size).toBe(0)
  })
})

describe('language', () => {
  it('sets lang and dir, resets the status line and pushes once started', async () => {
    const { page, fake, root } = setup()
    await page.start()
    page.setStatus('something', 'error')
    page.state.language = 'ar'
    expect(root.attrs).toEqual({ lang: 'ar', dir: 'rtl' })
    expect(page.state.status).toEqual({ text: 'جاهز', tone: 'neutral' })
    await nextTick()
    expect(fake.state.title).toBe('Tarnly — إخفاء النوافذ')
    page.state.language = 'tr'
    expect(root.attrs.dir).toBe('ltr')
  })

  it('only logs a failed push, skipping the tray', async () => {
    const { page, fake, warnings } = setup()
    fake.failNext('setWindowTitle', 'shell operation window.set_title is not allowed')
    await page.start()
    await nextTick()
    expect(fake.names()).not.toContain('setTrayLocale')
    expect(warnings).toEqual([['Could not update native window language', 'shell operation window.set_title is not allowed']])
    expect(page.state.status.text).toBe('Found 2 windows')
  })
})

describe('window control', () => {
  it('with a failed first listing, Apply still sends the stored id; Topmost and Hide do nothing', async () => {
    const { page, fake } = setup({ prefs: { selectedId: 'B2', language: 'en' } })
    fake.failNext('listWindows', '窗口状态锁不可用')
    await page.start()
    expect(page.state.status).toEqual({ text: 'Could not read windows: Window state is unavailable', tone: 'error' })
    await page.control.apply()
    await page.control.toggleTopmost()
    await page.control.hideOne()
    expect(fake.calls.filter((c) => c.name === 'setWindowOpacity')).toEqual([
      { name: 'setWindowOpacity', args: ['B2', 78] },
    ])
    expect(fake.names()).not.toContain('setWindowTopmost')
    expect(fake.names()).not.toContain('hideWindow')
  })

  it('keeps the modified set until Restore succeeds', async () => {
    const { page, fake } = setup()
    await page.start()
    await page.control.apply()
    expect([...page.state.modified]).toEqual(['A1'])
    fake.failNext('restoreWindowOpacity', '恢复窗口原始显示状态失败。')
    await page.control.restore()
    expect(page.state.status).toEqual({ text: 'Could not restore the window’s original display state.', tone: 'error' })
    expect([...page.state.modified]).toEqual(['A1'])
    await page.control.restore()
    expect([...page.state.modified]).toEqual([])
  })

  it('the shell keeps the modified set, so a page loaded again can still restore', async () => {
    const first = setup()
    await first.page.start()
    await first.page.control.apply()
    await nextTick()
    expect(first.fake.state.modified).toEqual(['A1'])

    const again = setup()
    again.fake.state.modified = [...first.fake.state.modified]
    await again.page.start()
    expect([...again.page.state.modified]).toEqual(['A1'])
    await again.page.control.restore()
    await nextTick()
    expect(again.fake.state.modified).toEqual([])
  })

  it('a shell without the record leaves the set empty', async () => {
    const { page, fake } = setup()
    fake.failNext('modifiedWindows', 'shell operation shell:session.modified_windows is not allowed')
    await page.start()
    expect([...page.state.modified]).toEqual([])
    expect(page.state.status).toEqual({ text: 'Found 2 windows', tone: 'neutral' })
  })
})

describe('hidden windows', () => {
  it('each row keeps its own spinner while Show operations overlap', async () => {
    const { page, fake } = setup()
    fake.state.hidden.push(win('D4', 'Notes'))
    await page.start()
    const release = fake.hold('restoreHiddenWindow')
    const first = page.hidden.show(page.state.hidden[0])
    const second = page.hidden.show(page.state.hidden[1])
    const again = page.hidden.show(page.state.hidden[0])
    expect([...page.state.restoringHidden]).toEqual(['C3', 'D4'])
    release()
    await first
    expect([...page.state.restoringHidden]).toEqual(['D4'])
    release()
    await Promise.all([second, again])
    expect([...page.state.restoringHidden]).toEqual([])
    // The repeated press on a running row sent nothing.
    expect(fake.calls.filter((c) => c.name === 'restoreHiddenWindow')).toHaveLength(2)
  })
})
