import type { Host, TrayLabels, WindowInfo } from '../../src/host'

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
  const state = { windows: [...windows], hidden: [...hidden], title: '', tray: undefined as TrayLabels | undefined }

  function record<T>(name: keyof Host, args: unknown[], run: () => T): Promise<T> {
    calls.push({ name, args })
    const failure = failures.get(name)
    if (failures.has(name)) failures.delete(name)
    const settle = () => (failure !== undefined ? Promise.reject(failure) : Promise.resolve(run()))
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
    setTrayLocale: (labels) => record('setTrayLocale', [labels], () => void (state.tray = labels)),
    setWindowTitle: (title) => record('setWindowTitle', [title], () => void (state.title = title)),
    appVersion: () => record('appVersion', [], () => '0.3.1'),
    listen: () => () => {},
  }

  return {
    host,
    calls,
    state,
    names: () => calls.map((c) => c.name),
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
