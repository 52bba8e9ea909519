// The one place where the page talks to the native host. Views and composables
// receive a Host; only this module knows about window.tarnly and command names. The
// commands, their arguments and the failure codes are the host's contract
// (contract.json, written by the native build from its tables; the tests hold this
// module and the fake host to it).
import { HostFailure } from './errors'

/** The host's answer to one call, as the bridge's call() settles with it. */
export type Answer = { ok: true; value: unknown } | { ok: false; error: string; code: string }

/** The object the native shell injects as window.tarnly. */
export interface Bridge {
  /** Settles with the answer whole, a failure with its code; never rejects. */
  call?(command: string, args?: Record<string, unknown>): Promise<Answer>
  /** The value, or a rejection with the failure's text (shells from before call()). */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen?(event: string, handler: (payload: unknown) => void): () => void
}

/** A foreign top-level window as the host lists it; hidden windows use the same record. */
export interface WindowInfo {
  id: string
  title: string
  process_id: number
  program_path: string
  is_topmost: boolean
}

/** Always the set opacity, or opaque while the pointer is over the window / while it is active. */
export type OpacityMode = 'fixed' | 'pointer' | 'active'

/** What the desktop lets the app do, asked once. */
export interface Abilities {
  /** Non-empty when the session gives no control over other programs' windows: why. */
  unavailable_reason: string
  /** GNOME without the app's extension: the page tells how to enable it. */
  needs_extension: boolean
  /** What on top does: stays above, or (sway) floats and sticks to every workspace. */
  on_top: 'above' | 'floating_sticky'
  /** False when nothing composites the screen, so opacity would not show. */
  opacity_visible: boolean
  click_through: boolean
  follow_pointer: boolean
  follow_active: boolean
}

/** What the page takes until the host has answered, or when it cannot. */
export const NO_ABILITIES_KNOWN: Readonly<Abilities> = {
  unavailable_reason: '',
  needs_extension: false,
  on_top: 'above',
  opacity_visible: true,
  click_through: true,
  follow_pointer: false,
  follow_active: false,
}

/** Whether the desktop can show a window's opacity in `mode`. */
export function canFollow(abilities: Abilities, mode: OpacityMode): boolean {
  return mode === 'fixed' || (mode === 'pointer' ? abilities.follow_pointer : abilities.follow_active)
}

/** What every window of one program gets; null leaves that choice alone. */
/** A rules file that could not be used; `file` is where it was kept (empty if it stayed). */
export interface RulesKeptAside {
  file: string
}

export interface ProgramRule {
  /** Lower case, as the host keeps it. */
  programPath: string
  /** Percent, 20 to 100. */
  opacity: number | null
  topmost: boolean | null
  clickThrough: boolean | null
  opacityMode: OpacityMode
}

export interface TrayLabels {
  showLabel: string
  quitLabel: string
  tooltip: string
  /** The language whose plural rules pick among `clickThroughForms`. */
  language: string
  /** The tray's click-through line by plural form, `{count}` where the host puts the number. */
  clickThroughForms: Readonly<Record<string, string>>
  /** The tray's line that puts every window back as quitting does. */
  restoreAllLabel: string
  /** The tray's line for the hidden windows it has no room for, by plural form of `language`. */
  hiddenMoreForms: Readonly<Record<string, string>>
}

/** A press or release of a registered global shortcut, named by its registered text. */
export interface ShortcutEvent {
  shortcut: string
  state: 'Pressed' | 'Released'
  /** True when the shell has already run the shortcut's action for this press. */
  ran?: boolean
  /** The action's failure text, when the shell ran it and it failed. */
  error?: string
}

/** What a press of a shortcut does; the shell runs it itself where it can. */
export type ShortcutAction =
  | {
      action: 'hide' | 'show'
      scope: 'window' | 'program'
      /** The window id for scope "window", the program path for scope "program". */
      target: string
    }
  /** Click-through off for every window: no scope, no target. */
  | { action: 'clear_click_through' }

/** A newer release found by a check; the shell holds it under `rid` until it is released. */
export interface UpdateOffer {
  rid: number
  version: string
  currentVersion: string
  body?: string
  date?: string
  rawJson?: unknown
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

export interface Host {
  listWindows(): Promise<WindowInfo[]>
  listHiddenWindows(): Promise<WindowInfo[]>
  setWindowOpacity(id: string, opacity: number): Promise<void>
  restoreWindowOpacity(id: string): Promise<void>
  setWindowTopmost(id: string, topmost: boolean): Promise<void>
  hideWindow(id: string): Promise<void>
  restoreHiddenWindow(id: string): Promise<void>
  /** Both answer the number of windows acted on. */
  hideProgramWindows(programPath: string): Promise<number>
  showProgramWindows(programPath: string): Promise<number>
  setTrayLocale(labels: TrayLabels): Promise<void>
  /** The windows that let clicks pass to whatever is beneath them, sorted by title. */
  listClickThroughWindows(): Promise<WindowInfo[]>
  setWindowClickThrough(id: string, clickThrough: boolean): Promise<void>
  /** Answers how many windows take their clicks again. */
  clearClickThrough(): Promise<number>
  setWindowOpacityMode(id: string, mode: OpacityMode): Promise<void>
  /** The opacity mode of every listed window, by id. */
  listOpacityModes(): Promise<Record<string, OpacityMode>>
  abilities(): Promise<Abilities>
  /** Sorted by path. */
  listProgramRules(): Promise<ProgramRule[]>
  /** Replaces the program's rule; the host refuses a rule that sets nothing. */
  setProgramRule(rule: ProgramRule): Promise<void>
  removeProgramRule(programPath: string): Promise<void>
  /** The rules file the host could not use at start and kept aside, or null. */
  rulesKeptAside(): Promise<RulesKeptAside | null>
  /** Title of the page's own window. */
  setWindowTitle(title: string): Promise<void>
  appVersion(): Promise<string>
  /** How many windows the app put back at start, left changed by a run that was killed. */
  restoredAtStart(): Promise<number>
  /** Where the app writes its log file; '' when it has none. */
  logFile(): Promise<string>
  /** The windows the page changed (opacity), as the shell keeps them across page loads. */
  modifiedWindows(): Promise<string[]>
  /** Tells the shell the page changed a window (true) or restored it (false). */
  markModified(id: string, modified: boolean): Promise<void>
  /** With an action, a shell that can runs it on each press (the event then says `ran`). */
  registerShortcut(shortcut: string, action?: ShortcutAction): Promise<void>
  unregisterShortcut(shortcut: string): Promise<void>
  /** Presses and releases of every registered shortcut; answers the unsubscribe. */
  onShortcut(handler: (event: ShortcutEvent) => void): () => void
  /** False when this build names no update server: then nothing is ever checked. */
  updaterConfigured(): Promise<boolean>
  /** Null when no newer release exists. */
  checkUpdate(timeoutMs: number): Promise<UpdateOffer | null>
  /** Settles only with a failure: once the installer runs, the shell ends the program. */
  downloadAndInstall(rid: number, timeoutMs: number, onEvent: (event: DownloadEvent) => void): Promise<void>
  /** Frees a resource the shell holds for the page (an update offer). */
  releaseResource(rid: number): Promise<void>
  /** The shell asks for one of the page's views (the tray's "…and N more" line: "hidden"). */
  onOpenView(handler: (view: string) => void): () => void
  /** Host events (hotkey presses, download progress); a no-op without a bridge. */
  listen(event: string, handler: (payload: unknown) => void): () => void
}

/** Resolved on every call: the shell may inject its object after this module loads. */
export function defaultBridge(): Bridge | undefined {
  return (globalThis as { tarnly?: Bridge }).tarnly
}

export function createHost(resolveBridge: () => Bridge | undefined = defaultBridge): Host {
  // A failure of the host rejects with a HostFailure, which the page translates by its code.
  async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    const bridge = resolveBridge()
    if (!bridge) throw new Error(`host bridge unavailable for ${command}`)
    if (!bridge.call) {
      try {
        return (await bridge.invoke(command, args)) as T
      } catch (failure) {
        throw typeof failure === 'string' ? new HostFailure(failure, 'failed') : failure
      }
    }
    const answer = await bridge.call(command, args)
    if (answer.ok) return answer.value as T
    throw new HostFailure(answer.error, answer.code)
  }
  function listen(event: string, handler: (payload: unknown) => void): () => void {
    const bridge = resolveBridge()
    return bridge?.listen ? bridge.listen(event, handler) : () => {}
  }
  const action = (command: string, args?: Record<string, unknown>) =>
    invoke<unknown>(command, args).then(() => undefined)

  return {
    listWindows: () => invoke<WindowInfo[]>('list_windows'),
    listHiddenWindows: () => invoke<WindowInfo[]>('list_hidden_windows'),
    setWindowOpacity: (id, opacity) => action('set_window_opacity', { id, opacity }),
    restoreWindowOpacity: (id) => action('restore_window_opacity', { id }),
    setWindowTopmost: (id, topmost) => action('set_window_topmost', { id, topmost }),
    hideWindow: (id) => action('hide_window', { id }),
    restoreHiddenWindow: (id) => action('restore_hidden_window', { id }),
    hideProgramWindows: (programPath) => invoke<number>('hide_program_windows', { programPath }),
    showProgramWindows: (programPath) => invoke<number>('show_program_windows', { programPath }),
    setTrayLocale: (labels) => action('set_tray_locale', { ...labels }),
    listClickThroughWindows: () => invoke<WindowInfo[]>('list_click_through_windows'),
    setWindowClickThrough: (id, clickThrough) => action('set_window_click_through', { id, clickThrough }),
    clearClickThrough: () => invoke<number>('clear_click_through'),
    setWindowOpacityMode: (id, mode) => action('set_window_opacity_mode', { id, mode }),
    listOpacityModes: () => invoke<Record<string, OpacityMode>>('list_opacity_modes'),
    abilities: () =>
      invoke<Partial<Abilities>>('abilities').then((given) => ({ ...NO_ABILITIES_KNOWN, ...given })),
    // Rules from a host before the modes carry none: fixed.
    listProgramRules: () =>
      invoke<ProgramRule[]>('list_program_rules').then((rules) =>
        rules.map((rule) => ({ ...rule, opacityMode: rule.opacityMode ?? 'fixed' })),
      ),
    setProgramRule: ({ programPath, opacity, topmost, clickThrough, opacityMode }) =>
      action('set_program_rule', { programPath, opacity, topmost, clickThrough, opacityMode }),
    removeProgramRule: (programPath) => action('remove_program_rule', { programPath }),
    rulesKeptAside: () =>
      invoke<unknown>('program_rules_notice').then((notice) =>
        notice !== null && typeof notice === 'object' && typeof (notice as RulesKeptAside).file === 'string'
          ? { file: (notice as RulesKeptAside).file }
          : null,
      ),
    setWindowTitle: (title) => action('shell:window.set_title', { title }),
    appVersion: () => invoke<unknown>('shell:app.version').then((v) => String(v)),
    restoredAtStart: () => invoke<unknown>('shell:app.restored_at_start').then((n) => Number(n) || 0),
    logFile: () => invoke<unknown>('shell:app.log_file').then((path) => (typeof path === 'string' ? path : '')),
    modifiedWindows: () =>
      invoke<unknown>('shell:session.modified_windows').then((ids) =>
        Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [],
      ),
    markModified: (id, modified) => action('shell:session.mark_modified', { id, modified }),
    registerShortcut: (shortcut, what) => action('shell:global_shortcut.register', { shortcut, ...what }),
    unregisterShortcut: (shortcut) => action('shell:global_shortcut.unregister', { shortcut }),
    onShortcut: (handler) => listen('global-shortcut', (payload) => handler(payload as ShortcutEvent)),
    onOpenView: (handler) =>
      listen('open-view', (payload) => {
        const view = (payload as { view?: unknown } | null)?.view
        if (typeof view === 'string') handler(view)
      }),
    updaterConfigured: () => invoke<unknown>('shell:updater.configured').then((v) => v !== false),
    checkUpdate: (timeout) =>
      invoke<UpdateOffer | null>('shell:updater.check', { timeout }).then((offer) => offer ?? null),
    async downloadAndInstall(rid, timeout, onEvent) {
      const stop = listen('updater-progress', (payload) => onEvent(payload as DownloadEvent))
      try {
        await invoke<unknown>('shell:updater.download_and_install', { rid, timeout })
      } finally {
        stop()
      }
    },
    releaseResource: (rid) => action('shell:resources.close', { rid }),
    listen,
  }
}
