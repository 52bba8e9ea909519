// The one place where the page talks to the native host. Views and composables
// receive a Host; only this module knows about window.tarnly and command names.

/** The object the native shell injects as window.tarnly. */
export interface Bridge {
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

export interface TrayLabels {
  showLabel: string
  quitLabel: string
  tooltip: string
}

export interface Host {
  listWindows(): Promise<WindowInfo[]>
  listHiddenWindows(): Promise<WindowInfo[]>
  setWindowOpacity(id: string, opacity: number): Promise<void>
  restoreWindowOpacity(id: string): Promise<void>
  setWindowTopmost(id: string, topmost: boolean): Promise<void>
  hideWindow(id: string): Promise<void>
  restoreHiddenWindow(id: string): Promise<void>
  setTrayLocale(labels: TrayLabels): Promise<void>
  /** Title of the page's own window. */
  setWindowTitle(title: string): Promise<void>
  appVersion(): Promise<string>
  /** Host events (hotkey presses, download progress); a no-op without a bridge. */
  listen(event: string, handler: (payload: unknown) => void): () => void
}

/** Resolved on every call: the shell may inject its object after this module loads. */
export function defaultBridge(): Bridge | undefined {
  return (globalThis as { tarnly?: Bridge }).tarnly
}

export function createHost(resolveBridge: () => Bridge | undefined = defaultBridge): Host {
  async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    const bridge = resolveBridge()
    if (!bridge) throw new Error(`host bridge unavailable for ${command}`)
    return (await bridge.invoke(command, args)) as T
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
    setTrayLocale: (labels) => action('set_tray_locale', { ...labels }),
    setWindowTitle: (title) => action('shell:window.set_title', { title }),
    appVersion: () => invoke<unknown>('shell:app.version').then((v) => String(v)),
    listen(event, handler) {
      const bridge = resolveBridge()
      return bridge?.listen ? bridge.listen(event, handler) : () => {}
    },
  }
}
