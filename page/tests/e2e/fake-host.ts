import type { Page } from '@playwright/test'
import type { ProgramRule, WindowInfo } from '../../src/host'

export interface Scenario {
  windows: WindowInfo[]
  hidden: WindowInfo[]
  /** Text stored under the preferences key before the page starts. */
  preferences?: string
  /** Text stored under the hotkey bindings key before the page starts. */
  bindings?: string
  /** Shortcuts another program holds: registering them fails. */
  taken?: string[]
  /** The host's rules per program at start. */
  rules?: ProgramRule[]
  /** What the update checks answer, oldest first; null once used up. */
  offers?: Array<Record<string, unknown> | null>
  /** A build without an update server: the shell says so and no check may be asked. */
  noUpdateServer?: boolean
  /** The shell's record of the windows the page changed, at start. */
  modified?: string[]
}

export interface Call {
  command: string
  args: Record<string, unknown> | undefined
}

/**
 * Runs in the page before its scripts: a scripted window.tarnly that keeps a small
 * model of the desktop and records every call. Tests steer it through window.__host.
 * Self-contained, because Playwright ships it to the browser as source text.
 */
function installFakeHost(scenario: Scenario) {
  const w = window as unknown as Record<string, unknown>
  const model = {
    windows: scenario.windows.map((x) => ({ ...x })),
    hidden: scenario.hidden.map((x) => ({ ...x })),
    title: '',
    tray: null as unknown,
    registered: [] as string[],
    offers: [...(scenario.offers ?? [])],
    released: [] as unknown[],
    rules: (scenario.rules ?? []).map((x) => ({ ...x })),
    modified: [...(scenario.modified ?? [])],
  }
  const listeners: Record<string, Array<(payload: unknown) => void>> = {}
  // The running download's way to fail; it never succeeds here, as the app would end.
  let failDownload: ((text: string) => void) | undefined
  const calls: Array<{ command: string; args: unknown }> = []
  const failures: Record<string, string[]> = {}
  const holds: Record<string, Array<() => void>> = {}
  const held: Record<string, boolean> = {}

  if (scenario.preferences !== undefined && !sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1')
    localStorage.setItem('window-opacity-preferences', scenario.preferences)
  }
  if (scenario.bindings !== undefined && !sessionStorage.getItem('seeded-bindings')) {
    sessionStorage.setItem('seeded-bindings', '1')
    localStorage.setItem('window-opacity-program-hotkeys', scenario.bindings)
  }
  const moveProgram = (from: typeof model.windows, to: typeof model.windows, path: unknown) => {
    const moving = from.filter((x) => x.program_path === path)
    for (const x of moving) from.splice(from.indexOf(x), 1)
    to.push(...moving)
    return moving.length
  }

  const take = (list: typeof model.windows, id: unknown) => {
    const i = list.findIndex((x) => x.id === id)
    return i < 0 ? undefined : list.splice(i, 1)[0]
  }

  function run(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case 'list_windows':
        return model.windows.map((x) => ({ ...x }))
      case 'list_hidden_windows':
        return model.hidden.map((x) => ({ ...x }))
      case 'set_window_opacity':
      case 'restore_window_opacity':
        return null
      case 'set_window_topmost': {
        const target = model.windows.find((x) => x.id === args.id)
        if (target) target.is_topmost = Boolean(args.topmost)
        return null
      }
      case 'hide_window': {
        const target = take(model.windows, args.id)
        if (!target) throw '这个窗口已经关闭或隐藏。'
        model.hidden.push(target)
        return null
      }
      case 'restore_hidden_window': {
        const target = take(model.hidden, args.id)
        if (!target) throw '这个窗口不在隐藏列表中。'
        model.windows.push(target)
        return null
      }
      case 'hide_program_windows':
        return moveProgram(model.windows, model.hidden, args.programPath)
      case 'show_program_windows':
        return moveProgram(model.hidden, model.windows, args.programPath)
      case 'shell:global_shortcut.register': {
        const text = String(args.shortcut)
        if ((scenario.taken ?? []).includes(text) || model.registered.includes(text))
          throw `the combination ${text} is already taken by another program`
        model.registered.push(text)
        return null
      }
      case 'shell:global_shortcut.unregister': {
        const i = model.registered.indexOf(String(args.shortcut))
        if (i < 0) throw `${String(args.shortcut)} is not registered`
        model.registered.splice(i, 1)
        return null
      }
      case 'shell:session.modified_windows':
        return [...model.modified]
      case 'shell:session.mark_modified':
        model.modified = model.modified.filter((id) => id !== args.id)
        if (args.modified === true) model.modified.push(String(args.id))
        return null
      case 'shell:updater.configured':
        return !scenario.noUpdateServer
      case 'shell:updater.check':
        if (scenario.noUpdateServer) throw 'This build has no update server configured'
        return model.offers.shift() ?? null
      case 'shell:resources.close':
        model.released.push(args.rid)
        return null
      case 'set_tray_locale':
        model.tray = args
        return null
      case 'shell:window.set_title':
        model.title = String(args.title)
        return null
      case 'list_program_rules':
        return [...model.rules].sort((a, b) => (a.programPath < b.programPath ? -1 : 1)).map((x) => ({ ...x }))
      case 'set_program_rule': {
        const { programPath, opacity, topmost } = args as unknown as ProgramRule
        if (opacity === null && topmost === null)
          throw 'invalid args for command `set_program_rule`: `opacity` and `topmost` are both null'
        const path = String(programPath).toLowerCase()
        model.rules = model.rules.filter((x) => x.programPath !== path)
        model.rules.push({ programPath: path, opacity, topmost })
        return null
      }
      case 'remove_program_rule': {
        const path = String(args.programPath).toLowerCase()
        if (!model.rules.some((x) => x.programPath === path)) throw '这个程序没有设置规则。'
        model.rules = model.rules.filter((x) => x.programPath !== path)
        return null
      }
      case 'shell:app.version':
        return '0.3.0'
      case 'shell:app.restored_at_start':
        return 0
      default:
        throw `command ${command} not found`
    }
  }

  w.tarnly = {
    invoke(command: string, args?: Record<string, unknown>) {
      calls.push({ command, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) })
      const failure = failures[command]?.shift()
      const settle = () =>
        new Promise((resolve, reject) => {
          if (failure !== undefined) return reject(failure)
          try {
            resolve(run(command, args ?? {}))
          } catch (sentence) {
            reject(sentence)
          }
        })
      if (command === 'shell:updater.download_and_install')
        return new Promise((_resolve, reject) => (failDownload = (text) => reject(text)))
      if (held[command]) return new Promise<void>((go) => (holds[command] ??= []).push(go)).then(settle)
      return settle()
    },
    listen(event: string, handler: (payload: unknown) => void) {
      ;(listeners[event] ??= []).push(handler)
      return () => {
        listeners[event] = (listeners[event] ?? []).filter((h) => h !== handler)
      }
    },
  }

  w.__host = {
    model,
    calls,
    failNext(command: string, sentence: string) {
      ;(failures[command] ??= []).push(sentence)
    },
    hold(command: string) {
      held[command] = true
    },
    /** Lets the oldest held call of `command` through; later calls run freely. */
    release(command: string) {
      held[command] = false
      holds[command]?.shift()?.()
    },
    heldCount: (command: string) => holds[command]?.length ?? 0,
    /** An event from the shell, as its injected script would deliver it. */
    emit(event: string, payload: unknown) {
      for (const h of listeners[event] ?? []) h(payload)
    },
    failDownload: (text: string) => failDownload?.(text),
  }
}

interface HostHandle {
  model: {
    windows: WindowInfo[]
    hidden: WindowInfo[]
    title: string
    tray: unknown
    registered: string[]
    released: unknown[]
    rules: ProgramRule[]
  }
  calls: Call[]
  failNext(command: string, sentence: string): void
  hold(command: string): void
  release(command: string): void
  heldCount(command: string): number
  emit(event: string, payload: unknown): void
  failDownload(text: string): void
}

export function win(id: string, title: string, extra: Partial<WindowInfo> = {}): WindowInfo {
  return {
    id,
    title,
    process_id: 4000 + parseInt(id, 16),
    program_path: `c:\\program files\\${title.toLowerCase().replace(/\W+/g, '')}\\app.exe`,
    is_topmost: false,
    ...extra,
  }
}

export async function openPage(page: Page, scenario: Scenario) {
  await page.addInitScript(installFakeHost, scenario)
  await page.goto(process.env.PAGE_URL ?? '')
  // Wait for the automatic update check too (1800 ms after start-up), so that its calls
  // never land in the middle of a test's own.
  // Without an update server there is no check to wait for: the page only asks whether there is one.
  const last = scenario.noUpdateServer ? 'shell:updater.configured' : 'shell:updater.check'
  await page.waitForFunction(
    (command) => ((window as unknown as { __host: HostHandle }).__host.calls ?? []).some((c) => c.command === command),
    last,
  )
}

export const host = {
  calls: (page: Page) => page.evaluate(() => (window as unknown as { __host: HostHandle }).__host.calls),
  commands: async (page: Page) => (await host.calls(page)).map((c) => c.command),
  model: (page: Page) => page.evaluate(() => (window as unknown as { __host: HostHandle }).__host.model),
  failNext: (page: Page, command: string, sentence: string) =>
    page.evaluate(([c, s]) => (window as unknown as { __host: HostHandle }).__host.failNext(c, s), [command, sentence]),
  hold: (page: Page, command: string) =>
    page.evaluate((c) => (window as unknown as { __host: HostHandle }).__host.hold(c), command),
  release: (page: Page, command: string) =>
    page.evaluate((c) => (window as unknown as { __host: HostHandle }).__host.release(c), command),
  heldCount: (page: Page, command: string) =>
    page.evaluate((c) => (window as unknown as { __host: HostHandle }).__host.heldCount(c), command),
  emit: (page: Page, event: string, payload: unknown) =>
    page.evaluate(([e, p]) => (window as unknown as { __host: HostHandle }).__host.emit(e as string, p), [event, payload]),
  failDownload: (page: Page, text: string) =>
    page.evaluate((t) => (window as unknown as { __host: HostHandle }).__host.failDownload(t), text),
  bindings: (page: Page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem('window-opacity-program-hotkeys') ?? 'null')),
  preferences: (page: Page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem('window-opacity-preferences') ?? 'null')),
}
