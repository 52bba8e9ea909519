import { effectScope, nextTick } from 'vue'
import { afterEach, describe, expect, it } from 'vitest'
import { createPage, type PageOptions } from '../../src/composables/usePage'
import type { MediaQueryLike, StorageLike } from '../../src/composables/browser'
import { projectVersion } from '../../tools/project-version'
import { win } from '../support/fake-host'
import { HOST_VERSION, hostOn } from '../support/page'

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
  const { fake, host } = hostOn({
    windows: [win('A1', 'Editor'), win('B2', 'Browser', { is_topmost: true })],
    hidden: [win('C3', 'Chat')],
    version: HOST_VERSION,
  })
  const store = fakeStorage(options.prefs ? { [KEY]: JSON.stringify(options.prefs) } : {})
  const media = fakeMedia(false)
  const root = fakeRoot()
  const warnings: unknown[][] = []
  const scope = effectScope()
  scopes.push(scope)
  const page = scope.run(() =>
    createPage({
      host,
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
    const order = fake.commands()
    expect(order.slice(0, 5)).toEqual([
      'shell:session.modified_windows',
      'list_windows',
      'list_opacity_modes',
      'list_hidden_windows',
      'shell:window.set_title',
    ])
    expect(order.indexOf('set_tray_locale')).toBeGreaterThan(order.indexOf('shell:window.set_title'))
    expect(order).toContain('shell:app.version')
    expect(fake.model.title).toBe('Tarnly — Window Hider')
    expect(fake.model.tray).toEqual({
      showLabel: 'Show main window',
      quitLabel: 'Quit',
      tooltip: 'Tarnly — Window Hider',
      language: 'en',
      clickThroughForms: {
        one: 'Click-through: {count} window — turn off all',
        other: 'Click-through: {count} windows — turn off all',
      },
      restoreAllLabel: 'Put every window back',
      hiddenMoreForms: { one: '…and {count} more hidden window', other: '…and {count} more hidden windows' },
    })
    expect(page.state.update.currentVersion).toBe(HOST_VERSION)
    expect(page.state.status).toEqual({ text: 'Found 2 windows', tone: 'neutral' })
  })

  it('says how many windows were put back at start, after the listing', async () => {
    const { page, fake } = setup()
    fake.model.restoredAtStart = 3
    await page.start()
    expect(fake.commands()).toContain('shell:app.restored_at_start')
    expect(page.state.status.tone).toBe('success')
    expect(page.state.status.text).toContain('3')
  })

  it.each([
    ['sway: on top floats', { on_top: 'floating_sticky' }, { on_top: 'floating_sticky', needs_extension: false }],
    ['GNOME without the extension', { needs_extension: true }, { on_top: 'above', needs_extension: true }],
    ['a desktop whose commands mean what they say', {}, { on_top: 'above', needs_extension: false }],
  ] as const)('learns what the desktop lets it do once (%s)', async (_name, given, expected) => {
    const { page, fake } = setup()
    Object.assign(fake.model.abilities, given)
    await page.start()
    expect(fake.commands().filter((c) => c === 'abilities')).toHaveLength(1)
    expect(page.state.abilities).toMatchObject(expected)
  })

  it('offers what it offers by default when the desktop cannot be asked', async () => {
    const { page, fake } = setup()
    fake.failNext('abilities', 'no answer')
    await page.start()
    expect(page.state.abilities).toMatchObject({ on_top: 'above', needs_extension: false, click_through: true })
    expect(page.state.status).toEqual({ text: 'Found 2 windows', tone: 'neutral' })
  })

  it('says nothing of recovery when nothing was put back', async () => {
    const { page } = setup()
    await page.start()
    expect(page.state.status).toEqual({ text: 'Found 2 windows', tone: 'neutral' })
  })

  it('keeps the built-in version, CMake\'s, when the version query fails', async () => {
    const { page, fake } = setup()
    fake.failNext('shell:app.version', 'no version')
    await page.start()
    expect(page.state.update.currentVersion).toBe(projectVersion())
  })

  it('pushes the language chosen before start-up ended, once', async () => {
    const { page, fake } = setup()
    page.state.language = 'de'
    await nextTick()
    expect(fake.commands()).not.toContain('shell:window.set_title')
    await page.start()
    expect(fake.calls.filter((c) => c.command === 'shell:window.set_title').map((c) => c.args?.title)).toEqual([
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
    expect(fake.model.title).toBe('Tarnly — إخفاء النوافذ')
    page.state.language = 'tr'
    expect(root.attrs.dir).toBe('ltr')
  })

  it('only logs a failed push, skipping the tray', async () => {
    const { page, fake, warnings } = setup()
    fake.failNext('shell:window.set_title', 'shell operation window.set_title is not allowed')
    await page.start()
    await nextTick()
    expect(fake.commands()).not.toContain('set_tray_locale')
    expect(warnings).toEqual([['Could not update native window language', 'shell operation window.set_title is not allowed']])
    expect(page.state.status.text).toBe('Found 2 windows')
  })
})

describe('window control', () => {
  it('with a failed first listing, Apply still sends the stored id; Topmost and Hide do nothing', async () => {
    const { page, fake } = setup({ prefs: { selectedId: 'B2', language: 'en' } })
    fake.failNext('list_windows', '窗口状态锁不可用', 'lock_unavailable')
    await page.start()
    expect(page.state.status).toEqual({ text: 'Could not read windows: Window state is unavailable', tone: 'error' })
    await page.control.apply()
    await page.control.toggleTopmost()
    await page.control.hideOne()
    expect(fake.calls.filter((c) => c.command === 'set_window_opacity')).toEqual([
      { command: 'set_window_opacity', args: { id: 'B2', opacity: 78 } },
    ])
    expect(fake.commands()).not.toContain('set_window_topmost')
    expect(fake.commands()).not.toContain('hide_window')
  })

  it('keeps the modified set until Restore succeeds', async () => {
    const { page, fake } = setup()
    await page.start()
    await page.control.apply()
    expect([...page.state.modified]).toEqual(['A1'])
    fake.failNext('restore_window_opacity', '恢复窗口原始显示状态失败。', 'restore_display_failed')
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
    expect(first.fake.model.modified).toEqual(['A1'])

    const again = setup()
    again.fake.model.modified = [...first.fake.model.modified]
    await again.page.start()
    expect([...again.page.state.modified]).toEqual(['A1'])
    await again.page.control.restore()
    await nextTick()
    expect(again.fake.model.modified).toEqual([])
  })

  it('a shell without the record leaves the set empty', async () => {
    const { page, fake } = setup()
    fake.failNext('shell:session.modified_windows', 'shell operation shell:session.modified_windows is not allowed')
    await page.start()
    expect([...page.state.modified]).toEqual([])
    expect(page.state.status).toEqual({ text: 'Found 2 windows', tone: 'neutral' })
  })
})

describe('hidden windows', () => {
  it('each row keeps its own spinner while Show operations overlap', async () => {
    const { page, fake } = setup()
    fake.model.hidden.push(win('D4', 'Notes'))
    await page.start()
    fake.hold('restore_hidden_window')
    const first = page.hidden.show(page.state.hidden[0])
    const second = page.hidden.show(page.state.hidden[1])
    const again = page.hidden.show(page.state.hidden[0])
    expect([...page.state.restoringHidden]).toEqual(['C3', 'D4'])
    fake.release('restore_hidden_window')
    await first
    expect([...page.state.restoringHidden]).toEqual(['D4'])
    fake.release('restore_hidden_window')
    await Promise.all([second, again])
    expect([...page.state.restoringHidden]).toEqual([])
    // The repeated press on a running row sent nothing.
    expect(fake.calls.filter((c) => c.command === 'restore_hidden_window')).toHaveLength(2)
  })

  it('opens when the tray asks for it (its "…and N more" line), and re-reads the list', async () => {
    const { page, fake } = setup()
    await page.start()
    expect(page.state.activeTab).toBe('control')
    // Views the tray never asks for, or payloads that are not a view, change nothing.
    for (const payload of [{ view: 'rules' }, { view: 3 }, null, 'hidden']) fake.emit('open-view', payload)
    expect(page.state.activeTab).toBe('control')
    const before = fake.commands().filter((c) => c === 'list_hidden_windows').length
    fake.emit('open-view', { view: 'hidden' })
    expect(page.state.activeTab).toBe('hidden')
    expect(fake.commands().filter((c) => c === 'list_hidden_windows')).toHaveLength(before + 1)
    // A stopped page no longer listens.
    page.stop()
    expect(fake.listenerCount('open-view')).toBe(0)
  })
})
