import type { Abilities, Answer, OpacityMode, ProgramRule, ShortcutAction, WindowInfo } from '../../src/host'

/** The desktop and shell the fake host starts with. */
export interface Scenario {
  windows?: WindowInfo[]
  hidden?: WindowInfo[]
  /** Shortcuts another program holds: registering them fails. */
  taken?: string[]
  /** The host's rules per program at start. */
  rules?: ProgramRule[]
  /** What the update checks answer, oldest first; null once used up. */
  offers?: Array<object | null>
  /** A build without an update server: the shell says so and refuses a check. */
  noUpdateServer?: boolean
  /** The shell's record of the windows the page changed, at start. */
  modified?: string[]
  /** Windows the shell says it put back at start. */
  restoredAtStart?: number
  /** The rules file the host kept aside at start. */
  rulesKeptAside?: { file: string; reason: string }
  /** What the shell answers for the app's version. */
  version?: string
  /** Sway: on top floats the window and sticks it to every workspace. */
  onTopFloats?: boolean
  /** GNOME without the app's extension. */
  needsExtension?: boolean
  /** Where the shell says its log file is. */
  logFile?: string
  /** Ids of the windows that let clicks through at start. */
  clickThrough?: string[]
  /** A desktop that cannot let clicks through (sway, KWin). */
  noClickThrough?: boolean
  /** The opacity modes the desktop can follow; both by default, as on X11. */
  follow?: { pointer: boolean; active: boolean }
  /** The windows' opacity modes at start, by id (fixed when absent). */
  opacityModes?: Record<string, OpacityMode>
}

/** The host's state; plain data, so a browser test can read it back whole. */
export interface Model {
  windows: WindowInfo[]
  hidden: WindowInfo[]
  title: string
  tray: unknown
  /** Texts the shell holds as global shortcuts, in registration order. */
  registered: string[]
  /** The action each registered text carries, by text. */
  actions: Record<string, ShortcutAction>
  taken: string[]
  offers: Array<object | null>
  updateServer: boolean
  released: unknown[]
  rules: ProgramRule[]
  rulesKeptAside: { file: string; reason: string } | null
  modified: string[]
  restoredAtStart: number
  version: string
  logFile: string
  clickThrough: string[]
  abilities: Abilities
  opacityModes: Record<string, OpacityMode>
}

export interface Call {
  command: string
  args: Record<string, unknown> | undefined
}

/** What a test steers the fake host with. */
export interface FakeHost {
  model: Model
  calls: Call[]
  /** The commands called so far, in order. */
  commands(): string[]
  /** The next call of `command` fails with `sentence` and `code`, whatever the model says. */
  failNext(command: string, sentence: string, code?: string): void
  /** Calls of `command` wait until release() lets them through. */
  hold(command: string): void
  /** Lets the oldest held call of `command` through; later calls run freely. */
  release(command: string): void
  heldCount(command: string): number
  /** An event from the shell, as its injected script would deliver it. */
  emit(event: string, payload: unknown): void
  listenerCount(event: string): number
  /** Ends the running download with a failure (a download never succeeds here: the app would end). */
  failDownload(text: string): void
}

/**
 * A scripted window.tarnly, the object the real shells inject: it keeps a small model
 * of the desktop, records every call and answers as the shell does. It is installed
 * on `target` (the page's window) as `tarnly`, and its handle as `__host`.
 * Self-contained, because browser tests ship it to the page as source text.
 */
export function installFakeHost(scenario: Scenario = {}, target: object = globalThis): FakeHost {
  const copy = <T>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)))
  const model: Model = {
    windows: copy(scenario.windows ?? []),
    hidden: copy(scenario.hidden ?? []),
    title: '',
    tray: null,
    registered: [],
    actions: {},
    taken: [...(scenario.taken ?? [])],
    offers: copy(scenario.offers ?? []),
    updateServer: !scenario.noUpdateServer,
    released: [],
    rules: copy(scenario.rules ?? []),
    rulesKeptAside: scenario.rulesKeptAside ?? null,
    modified: [...(scenario.modified ?? [])],
    restoredAtStart: scenario.restoredAtStart ?? 0,
    version: scenario.version ?? '0.3.0',
    logFile: scenario.logFile ?? '',
    clickThrough: [...(scenario.clickThrough ?? [])],
    abilities: {
      unavailable_reason: '',
      needs_extension: scenario.needsExtension === true,
      on_top: scenario.onTopFloats === true ? 'floating_sticky' : 'above',
      opacity_visible: true,
      click_through: !scenario.noClickThrough,
      follow_pointer: scenario.follow?.pointer ?? true,
      follow_active: scenario.follow?.active ?? true,
    },
    opacityModes: copy(scenario.opacityModes ?? {}),
  }
  const listeners: Record<string, Array<(payload: unknown) => void>> = {}
  // The running download's way to fail.
  let failDownload: ((text: string) => void) | undefined
  const calls: Call[] = []
  // A failure as the host answers it: its fixed text and its code (contract.json).
  class Refusal {
    constructor(
      readonly error: string,
      readonly code: string,
    ) {}
  }
  const refuse = (code: string, error: string) => new Refusal(error, code)
  const failures: Record<string, Refusal[]> = {}
  const holds: Record<string, Array<() => void>> = {}
  const held: Record<string, boolean> = {}

  const moveProgram = (from: WindowInfo[], to: WindowInfo[], path: unknown) => {
    const moving = from.filter((x) => x.program_path === path)
    for (const x of moving) from.splice(from.indexOf(x), 1)
    to.push(...moving)
    return moving.length
  }
  const take = (list: WindowInfo[], id: unknown) => {
    const i = list.findIndex((x) => x.id === id)
    return i < 0 ? undefined : list.splice(i, 1)[0]
  }

  function run(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case 'list_windows':
        return copy(model.windows)
      case 'list_hidden_windows':
        return copy(model.hidden)
      case 'set_window_opacity':
      case 'restore_window_opacity':
        return null
      case 'set_window_topmost': {
        const found = model.windows.find((x) => x.id === args.id)
        if (found) found.is_topmost = Boolean(args.topmost)
        return null
      }
      case 'hide_window': {
        const found = take(model.windows, args.id)
        if (!found) throw refuse('closed_or_hidden', '这个窗口已经关闭或隐藏。')
        model.hidden.push(found)
        return null
      }
      case 'restore_hidden_window': {
        const found = take(model.hidden, args.id)
        if (!found) throw refuse('not_in_hidden_list', '这个窗口不在隐藏列表中。')
        model.windows.push(found)
        return null
      }
      case 'hide_program_windows':
        return moveProgram(model.windows, model.hidden, args.programPath)
      case 'show_program_windows':
        return moveProgram(model.hidden, model.windows, args.programPath)
      case 'shell:global_shortcut.register': {
        const text = String(args.shortcut)
        if (model.taken.includes(text) || model.registered.includes(text))
          throw refuse('failed', `the combination ${text} is already taken by another program`)
        model.registered.push(text)
        if (args.action !== undefined) {
          const given = args as unknown as ShortcutAction
          model.actions[text] =
            given.action === 'clear_click_through'
              ? { action: given.action }
              : { action: given.action, scope: given.scope, target: given.target }
        }
        return null
      }
      case 'shell:global_shortcut.unregister': {
        const text = String(args.shortcut)
        const i = model.registered.indexOf(text)
        if (i < 0) throw refuse('failed', `${text} is not registered`)
        model.registered.splice(i, 1)
        delete model.actions[text]
        return null
      }
      case 'shell:session.modified_windows':
        return [...model.modified]
      case 'shell:session.mark_modified':
        model.modified = model.modified.filter((id) => id !== args.id)
        if (args.modified === true) model.modified.push(String(args.id))
        return null
      case 'shell:updater.configured':
        return model.updateServer
      case 'shell:updater.check':
        if (!model.updateServer) throw refuse('failed', 'This build has no update server configured')
        return model.offers.shift() ?? null
      case 'shell:resources.close':
        model.released.push(args.rid)
        return null
      case 'set_tray_locale':
        model.tray = copy(args)
        return null
      case 'shell:window.set_title':
        model.title = String(args.title)
        return null
      case 'program_rules_notice':
        return copy(model.rulesKeptAside)
      case 'list_program_rules':
        return copy([...model.rules].sort((a, b) => (a.programPath < b.programPath ? -1 : 1)))
      case 'set_program_rule': {
        const { programPath, opacity, topmost } = args as unknown as ProgramRule
        const clickThrough = (args.clickThrough as boolean | null | undefined) ?? null
        const opacityMode = (args.opacityMode as ProgramRule['opacityMode'] | undefined) ?? 'fixed'
        if (opacity === null && topmost === null && clickThrough === null && opacityMode === 'fixed')
          throw refuse(
            'invalid_arguments',
            'invalid args for command `set_program_rule`: `opacity`, `topmost` and `clickThrough` are all null; a rule sets at least one',
          )
        const path = String(programPath).toLowerCase()
        model.rules = model.rules.filter((x) => x.programPath !== path)
        model.rules.push({ programPath: path, opacity, topmost, clickThrough, opacityMode })
        return null
      }
      case 'remove_program_rule': {
        const path = String(args.programPath).toLowerCase()
        if (!model.rules.some((x) => x.programPath === path)) throw refuse('no_program_rule', '这个程序没有设置规则。')
        model.rules = model.rules.filter((x) => x.programPath !== path)
        return null
      }
      case 'list_click_through_windows':
        return copy(model.windows.filter((w) => model.clickThrough.includes(w.id)))
      case 'set_window_click_through': {
        if (!model.abilities.click_through) throw refuse('no_click_through', '这个桌面不能让鼠标点击穿过其他程序的窗口。')
        const id = String(args.id)
        if (!model.windows.some((w) => w.id === id)) throw refuse('window_closed', '所选窗口已经关闭，请刷新列表。')
        model.clickThrough = model.clickThrough.filter((x) => x !== id)
        if (args.clickThrough === true) model.clickThrough.push(id)
        return null
      }
      case 'clear_click_through': {
        const count = model.clickThrough.length
        model.clickThrough = []
        return count
      }
      case 'abilities':
        return copy(model.abilities)
      case 'list_opacity_modes':
        return Object.fromEntries(model.windows.map((w) => [w.id, model.opacityModes[w.id] ?? 'fixed']))
      case 'set_window_opacity_mode': {
        const mode = args.mode as OpacityMode
        if (mode !== 'fixed' && mode !== 'pointer' && mode !== 'active')
          throw refuse(
            'invalid_arguments',
            'invalid args `mode` for command `set_window_opacity_mode`: expected "fixed", "pointer" or "active"',
          )
        const follows = mode === 'pointer' ? model.abilities.follow_pointer : model.abilities.follow_active
        if (mode !== 'fixed' && !follows) throw refuse('no_opacity_mode', '这个桌面不能让窗口的透明度跟随鼠标或焦点。')
        const window = model.windows.find((w) => w.id === String(args.id))
        if (!window) throw refuse('window_closed', '所选窗口已经关闭，请刷新列表。')
        model.opacityModes[window.id] = mode
        return null
      }
      case 'shell:app.version':
        return model.version
      case 'shell:app.restored_at_start':
        return model.restoredAtStart
      case 'shell:app.log_file':
        return model.logFile
      default:
        throw refuse('unknown_command', `command ${command} not found`)
    }
  }

  const bridge = {
    call(command: string, args?: Record<string, unknown>): Promise<Answer> {
      calls.push({ command, args: copy(args) })
      const failure = failures[command]?.shift()
      const failed = (refusal: Refusal): Answer => ({ ok: false, error: refusal.error, code: refusal.code })
      // Like the shell, every answer comes later, never synchronously.
      const settle = () =>
        new Promise<Answer>((resolve) => {
          if (failure !== undefined) return resolve(failed(failure))
          try {
            resolve({ ok: true, value: run(command, args ?? {}) })
          } catch (refusal) {
            if (!(refusal instanceof Refusal)) throw refusal
            resolve(failed(refusal))
          }
        })
      if (command === 'shell:updater.download_and_install')
        return new Promise((resolve) => (failDownload = (text) => resolve(failed(refuse('failed', text)))))
      if (held[command]) return new Promise<void>((go) => (holds[command] ??= []).push(go)).then(settle)
      return settle()
    },
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
      return bridge.call(command, args).then((answer) => {
        if (answer.ok) return answer.value
        throw answer.error
      })
    },
    listen(event: string, handler: (payload: unknown) => void) {
      ;(listeners[event] ??= []).push(handler)
      return () => {
        listeners[event] = (listeners[event] ?? []).filter((h) => h !== handler)
      }
    },
  }

  const handle: FakeHost = {
    model,
    calls,
    commands: () => calls.map((c) => c.command),
    failNext(command, sentence, code = 'failed') {
      ;(failures[command] ??= []).push(refuse(code, sentence))
    },
    hold(command) {
      held[command] = true
    },
    release(command) {
      held[command] = false
      holds[command]?.shift()?.()
    },
    heldCount: (command) => holds[command]?.length ?? 0,
    emit(event, payload) {
      for (const h of [...(listeners[event] ?? [])]) h(payload)
    },
    listenerCount: (event) => listeners[event]?.length ?? 0,
    failDownload: (text) => failDownload?.(text),
  }
  Object.assign(target, { tarnly: bridge, __host: handle })
  return handle
}

/** A foreign window; its program is named after the title's first word. */
export function win(id: string, title: string, extra: Partial<WindowInfo> = {}): WindowInfo {
  const name = title.toLowerCase().split(/\W+/)[0]
  return {
    id,
    title,
    process_id: 4000 + parseInt(id, 16),
    program_path: `c:\\program files\\${name}\\${name}.exe`,
    is_topmost: false,
    ...extra,
  }
}
