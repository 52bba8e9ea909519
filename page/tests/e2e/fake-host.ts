import type { Page } from '@playwright/test'
import type { WindowInfo } from '../../src/host'

export interface Scenario {
  windows: WindowInfo[]
  hidden: WindowInfo[]
  /** Text stored under the preferences key before the page starts. */
  preferences?: string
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
  }
  const calls: Array<{ command: string; args: unknown }> = []
  const failures: Record<string, string[]> = {}
  const holds: Record<string, Array<() => void>> = {}
  const held: Record<string, boolean> = {}

  if (scenario.preferences !== undefined && !sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1')
    localStorage.setItem('window-opacity-preferences', scenario.preferences)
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
      case 'set_tray_locale':
        model.tray = args
        return null
      case 'shell:window.set_title':
        model.title = String(args.title)
        return null
      case 'shell:app.version':
        return '0.3.0'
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
      if (held[command]) return new Promise<void>((go) => (holds[command] ??= []).push(go)).then(settle)
      return settle()
    },
    listen: () => () => {},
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
  }
}

interface HostHandle {
  model: { windows: WindowInfo[]; hidden: WindowInfo[]; title: string; tray: unknown }
  calls: Call[]
  failNext(command: string, sentence: string): void
  hold(command: string): void
  release(command: string): void
  heldCount(command: string): number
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
  // Start-up has finished once the version was asked for.
  await page.waitForFunction(() =>
    ((window as unknown as { __host: HostHandle }).__host.calls ?? []).some((c) => c.command === 'shell:app.version'),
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
  preferences: (page: Page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem('window-opacity-preferences') ?? 'null')),
}
