import { inject, type InjectionKey } from 'vue'
import { detectLanguage, type PreferredLanguages } from '../../i18n/detect'
import type { MessageKey } from '../../i18n/catalogue'
import { translateError as translateWith } from '../errors'
import { createHost, type Host } from '../host'
import { createPageState, type StatusTone, type Tab } from '../state'
import {
  defaultMatchMedia,
  defaultPreferredLanguages,
  defaultRoot,
  defaultStorage,
  type MatchMedia,
  type RootElementLike,
  type StorageLike,
  type WarnConsole,
} from './browser'
import { useHiddenWindows } from './useHiddenWindows'
import { defaultKeyTarget, useHotkeyCapture, type KeyTarget } from './useHotkeyCapture'
import { readBindings, readClickThroughShortcut, useHotkeys } from './useHotkeys'
import { useLanguage } from './useLanguage'
import { useRules } from './useRules'
import { readPreferences, usePreferencesSaving } from './usePreferences'
import { systemPrefersDark, useTheme } from './useTheme'
import { useUpdates, type Timers } from './useUpdates'
import { useWindowControl } from './useWindowControl'

export interface PageOptions {
  host?: Host
  storage?: StorageLike
  matchMedia?: MatchMedia
  root?: RootElementLike
  preferredLanguages?: PreferredLanguages
  console?: WarnConsole
  /** Where the hotkey recorder listens for key presses (the page's window). */
  keyTarget?: KeyTarget
  timers?: Timers
}

/**
 * The page shell: state, preferences, theme, language, status line and the
 * start-up / tear-down order. Call inside a component's setup (or an effect scope).
 */
export function createPage(options: PageOptions = {}) {
  const host = options.host ?? createHost()
  const storage = 'storage' in options ? options.storage : defaultStorage()
  const matchMedia = 'matchMedia' in options ? options.matchMedia : defaultMatchMedia()
  const root = 'root' in options ? options.root : defaultRoot()
  const preferred = options.preferredLanguages ?? defaultPreferredLanguages()
  const warn = options.console ?? globalThis.console

  const prefs = readPreferences(storage, () => detectLanguage(preferred))
  const state = createPageState(prefs, systemPrefersDark(matchMedia))
  state.hotkeyBindings = readBindings(storage)
  state.clickThroughShortcut = readClickThroughShortcut(storage)
  state.editedClickThroughShortcut = state.clickThroughShortcut
  usePreferencesSaving(state, storage)

  function setStatus(text: string, tone: StatusTone = 'neutral') {
    state.status.text = text
    state.status.tone = tone
    state.statusSerial++
  }

  const theme = useTheme(state, { matchMedia, root })
  const language = useLanguage(state, { host, root, console: warn, setStatus })
  const { t } = language
  const translateError = (failure: unknown) => translateWith(failure, (key: MessageKey) => t(key))

  const views = { host, t, setStatus, translateError }
  const control = useWindowControl(state, {
    ...views,
    refreshHidden: (announce) => hidden.refreshHidden(announce),
  })
  const hidden = useHiddenWindows(state, {
    ...views,
    refreshWindows: (announce) => control.refreshWindows(announce),
  })

  const capture = useHotkeyCapture(state, {
    t,
    setStatus,
    target: 'keyTarget' in options ? options.keyTarget : defaultKeyTarget(),
  })
  const hotkeys = useHotkeys(state, {
    ...views,
    storage,
    console: warn,
    selectedWindow: control.selectedWindow,
    programFileName: control.programFileName,
  })
  const updates = useUpdates(state, { host, timers: options.timers })
  const rules = useRules(state, {
    ...views,
    selectedWindow: control.selectedWindow,
    opacity: () => state.opacity,
  })

  function switchTab(tab: Tab) {
    state.activeTab = tab
    // Pressing "hidden" always re-reads the list, also when it is already open.
    if (tab === 'hidden') void hidden.refreshHidden(false)
    if (tab === 'rules') {
      void rules.refreshRules(false)
      void rules.refreshNotice()
    }
  }

  let stopped = false
  let stopOpenView: () => void = () => {}
  async function start(): Promise<void> {
    theme.start()
    capture.install()
    hotkeys.listen()
    // The tray's "…and N more" line: the hidden windows it had no room for are in that view.
    stopOpenView = host.onOpenView((view) => {
      if (view === 'hidden') switchTab('hidden')
    })
    try {
      // A page loaded again after the shell released it knows its changes from the shell.
      for (const id of await host.modifiedWindows()) state.modified.add(id)
    } catch {
      // A shell that keeps no record: the set starts empty.
    }
    await control.refreshWindows(true)
    await hidden.refreshHidden(false)
    // Both lists are filled now, so window-scope bindings can find their windows.
    await hotkeys.registerAll()
    if (stopped) return
    state.started = true
    void language.pushNativeLabels()
    try {
      state.update.currentVersion = await host.appVersion()
    } catch {
      // The built-in version stays.
    }
    await updates.learnServer()
    await control.learnAbilities()
    // After the labels: the windows a previous page left click-through.
    await control.refreshClickThrough()
    try {
      const count = await host.restoredAtStart()
      if (count > 0 && !stopped) setStatus(t('restoredAtStart', { count }), 'success')
    } catch {
      // Nothing to say: the windows are what they are.
    }
    if (!stopped) updates.scheduleAutomaticCheck()
  }

  function stop() {
    stopped = true
    stopOpenView()
    theme.stop()
    capture.uninstall()
    hotkeys.stop()
    updates.tearDown()
  }

  return {
    state,
    host,
    t,
    locale: language.locale,
    dark: theme.dark,
    toggleTheme: theme.toggleTheme,
    pushNativeLabels: language.pushNativeLabels,
    setStatus,
    translateError,
    switchTab,
    control,
    hidden,
    rules,
    capture,
    hotkeys,
    updates,
    start,
    stop,
  }
}

export type Page = ReturnType<typeof createPage>

export const PAGE_KEY: InjectionKey<Page> = Symbol('page')

export function usePage(): Page {
  const page = inject(PAGE_KEY)
  if (!page) throw new Error('usePage() needs the page shell as an ancestor')
  return page
}
