import type {
  DownloadEvent,
  Host,
  ProgramRule,
  ShortcutAction,
  ShortcutEvent,
  TrayLabels,
  UpdateOffer,
  WindowInfo,
} from '../../src/host'

export interface Call {
  name: keyof Host
  args: unknown[]
}

export function win(id: string, title: string, extra: Partial<WindowInfo> = {}): WindowInfo {
  return { id, title, process_id: 100 + parseInt(id, 16), program_path: `c:\\apps\\${title.toLowerCase()}.exe`, is_topmost: false, ...extra }
}

/** An in-memory host: records calls; a call named in `failures` rejects with that text once. */
export function fakeHost(windows: WindowInfo[] = [], hidden: WindowInfo[] = []) {
  const calls: Call[] = []
  const failures = new Map<string, unknown>()
  const held = new Map<string, Array<() => void>>()
  const state = {
    windows: [...windows],
    hidden: [...hidden],
    title: '',
    tray: undefined as TrayLabels | undefined,
    /** Texts the shell holds as global shortcuts. */
    registered: new Set<string>(),
    /** The action each registered text carries, by text. */
    actions: new Map<string, ShortcutAction | undefined>(),
    /** Texts another program has taken: registering them fails with the shell's text. */
    taken: new Set<string>(),
    /** What the next checks answer, oldest first; null when empty. */
    offers: [] as Array<UpdateOffer | null>,
    /** False: a build without an update server. */
    updateServer: true,
    released: [] as number[],
    /** Windows the shell says it put back at start. */
    restoredAtStart: 0,
    rules: [] as ProgramRule[],
    /** The shell's record of the windows the page changed. */
    modified: [] as string[],
    /** The running download: its event sink and how to end it with a failure. */
    download: undefined as undefined | { emit: (event: DownloadEvent) => void; fail: (text: string) => void },
  }
  const shortcutHandlers = new Set<(event: ShortcutEvent) => void>()
  const move = (from: WindowInfo[], to: WindowInfo[], path: string) => {
    const moving = from.filter((w) => w.program_path === path)
    for (const w of moving) from.splice(from.indexOf(w), 1)
    to.push(...moving)
    return moving.length
  }

  function record<T>(name: keyof Host, args: unknown[], run: () => T): Promise<T> {
    calls.push({ name, args })
    const failure = failures.get(name)
    if (failures.has(name)) failures.delete(name)
    // A throwing run() rejects like the bridge does, never synchronously.
    const settle = () => (failure !== undefined ? Promise.reject(failure) : new Promise<T>((resolve) => resolve(run())))
    const gates = held.get(name)
    if (gates) return new Promise<void>((resolve) => gates.push(resolve)).then(settle)
    return settle()
  }

  const host: Host = {
    listWindows: () => record('listWindows', [], () => state.windows.map((w) => ({ ...w }))),
    listHiddenWindows: () => record('listHiddenWindows', [], () => state.hidden.map((w) => ({ ...w }))),
    setWindowOpacity: (id, opacity) => record('setWindowOpacity', [id, opacity], () => undefined),
    restoreWindowOpacity: (id) => record('restoreWindowOpacity', [id], () => undefined),
    setWindowTopmost: (id, topmost) =>
      record('setWindowTopmost', [id, topmost], () => {
        const w = state.windows.find((x) => x.id === id)
        if (w) w.is_topmost = topmost
      }),
    hideWindow: (id) =>
      record('hideWindow', [id], () => {
        const i = state.windows.findIndex((x) => x.id === id)
        if (i >= 0) state.hidden.push(...state.windows.splice(i, 1))
      }),
    restoreHiddenWindow: (id) =>
      record('restoreHiddenWindow', [id], () => {
        const i = state.hidden.findIndex((x) => x.id === id)
        if (i >= 0) state.windows.push(...state.hidden.splice(i, 1))
      }),
    hideProgramWindows: (path) =>
      record('hideProgramWindows', [path], () => move(state.windows, state.hidden, path)),
    showProgramWindows: (path) =>
      record('showProgramWindows', [path], () => move(state.hidden, state.windows, path)),
    listProgramRules: () => record('listProgramRules', [], () => state.rules.map((r) => ({ ...r }))),
    setProgramRule: (rule) =>
      record('setProgramRule', [rule], () => {
        state.rules = [...state.rules.filter((r) => r.programPath !== rule.programPath), { ...rule }]
      }),
    removeProgramRule: (path) =>
      record('removeProgramRule', [path], () => {
        if (!state.rules.some((r) => r.programPath === path)) throw '这个程序没有设置规则。'
        state.rules = state.rules.filter((r) => r.programPath !== path)
      }),
    setTrayLocale: (labels) => record('setTrayLocale', [labels], () => void (state.tray = labels)),
    setWindowTitle: (title) => record('setWindowTitle', [title], () => void (state.title = title)),
    appVersion: () => record('appVersion', [], () => '0.3.1'),
    restoredAtStart: () => record('restoredAtStart', [], () => state.restoredAtStart),
    modifiedWindows: () => record('modifiedWindows', [], () => [...state.modified]),
    markModified: (id, modified) =>
      record('markModified', [id, modified], () => {
        state.modified = state.modified.filter((m) => m !== id)
        if (modified) state.modified.push(id)
      }),
    registerShortcut: (shortcut, action) =>
      record('registerShortcut', [shortcut], () => {
        if (state.taken.has(shortcut) || state.registered.has(shortcut)) throw `${shortcut} is already taken`
        state.registered.add(shortcut)
        state.actions.set(shortcut, action)
      }),
    unregisterShortcut: (shortcut) =>
      record('unregisterShortcut', [shortcut], () => {
        if (!state.registered.delete(shortcut)) throw `${shortcut} is not registered`
        state.actions.delete(shortcut)
      }),
    onShortcut(handler) {
      shortcutHandlers.add(handler)
      return () => shortcutHandlers.delete(handler)
    },
    updaterConfigured: () => record('updaterConfigured', [], () => state.updateServer),
    checkUpdate: (timeout) => record('checkUpdate', [timeout], () => state.offers.shift() ?? null),
    downloadAndInstall: (rid, timeout, onEvent) => {
      calls.push({ name: 'downloadAndInstall', args: [rid, timeout] })
      return new Promise<void>((_resolve, reject) => {
        state.download = { emit: onEvent, fail: (text) => reject(text) }
      })
    },
    releaseResource: (rid) => record('releaseResource', [rid], () => void state.released.push(rid)),
    listen: () => () => {},
  }

  return {
    host,
    calls,
    state,
    names: () => calls.map((c) => c.name),
    /** A press or release arriving from the shell. */
    press(shortcut: string, keyState: ShortcutEvent['state'] = 'Pressed') {
      shortcutHandlers.forEach((h) => h({ shortcut, state: keyState }))
    },
    /** A press the shell ran itself (its event says so, with the failure text if any). */
    pressRan(shortcut: string, error?: string) {
      shortcutHandlers.forEach((h) =>
        h({ shortcut, state: 'Pressed', ran: true, ...(error === undefined ? {} : { error }) }),
      )
    },
    listeners: () => shortcutHandlers.size,
    failNext(name: keyof Host, failure: unknown) {
      failures.set(name, failure)
    },
    /** Holds calls of `name` until release() lets the oldest one through. */
    hold(name: keyof Host) {
      held.set(name, [])
      return () => held.get(name)?.shift()?.()
    },
  }
}
