// Accelerator texts and stored hotkey bindings: pure helpers, no Vue, no host.
import type { HotkeyBinding } from './state'

export const BINDINGS_KEY = 'window-opacity-program-hotkeys'
/** The one shortcut that turns click-through off for every window, as text. */
export const CLICK_THROUGH_SHORTCUT_KEY = 'window-opacity-click-through-hotkey'

/** What a key press means while a shortcut is being recorded. */
export type CaptureOutcome =
  | { kind: 'modifier' }
  | { kind: 'cancel' }
  | { kind: 'leave' }
  | { kind: 'refuse'; reason: 'captureKeyError' | 'captureModifierError' | 'captureAltF4' }
  | { kind: 'accept'; shortcut: string }

/** The parts of a KeyboardEvent that recording reads. */
export interface KeyPress {
  code: string
  key?: string
  ctrlKey: boolean
  altKey: boolean
  shiftKey: boolean
}

// The logo key counts as a modifier press (recording goes on) but never enters the text.
const MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'ShiftLeft',
  'ShiftRight',
  'MetaLeft',
  'MetaRight',
  'OSLeft',
  'OSRight',
])
const MODIFIER_KEYS = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta', 'OS'])

/**
 * Name of a physical key (its place on a US keyboard, whatever the layout prints),
 * or undefined for keys a shortcut cannot use (keypad digits, arrows, punctuation…).
 */
export function keyName(code: string): string | undefined {
  const letterOrDigit = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code)
  if (letterOrDigit) return letterOrDigit[1] ?? letterOrDigit[2]
  if (/^F(?:[1-9]|1[0-9]|2[0-4])$/.test(code)) return code
  return code === 'Space' ? 'Space' : undefined
}

export function readKeyPress(press: KeyPress): CaptureOutcome {
  if (press.code === 'Escape' || press.key === 'Escape') return { kind: 'cancel' }
  // Tab can never be part of a shortcut, so it stays the keyboard's way on to the next control.
  if (press.code === 'Tab' && !press.ctrlKey && !press.altKey) return { kind: 'leave' }
  if (MODIFIER_CODES.has(press.code) || MODIFIER_KEYS.has(press.key ?? '')) return { kind: 'modifier' }
  const name = keyName(press.code)
  if (name === undefined) return { kind: 'refuse', reason: 'captureKeyError' }
  const modifiers = [press.ctrlKey && 'Ctrl', press.altKey && 'Alt', press.shiftKey && 'Shift'].filter(
    (m): m is string => typeof m === 'string',
  )
  if (modifiers.length === 0) return { kind: 'refuse', reason: 'captureModifierError' }
  // Alt+F4 closes the focused window, with or without other modifiers.
  if (press.altKey && name === 'F4') return { kind: 'refuse', reason: 'captureAltF4' }
  return { kind: 'accept', shortcut: [...modifiers, name].join('+') }
}

/** Last segment of a path, split at either separator. */
export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? ''
}

/** A stored shortcut member; anything but text counts as none. */
export function shortcutText(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** The binding's non-empty shortcuts, hide first. */
export function shortcutsOf(binding: HotkeyBinding): string[] {
  return [shortcutText(binding.hideShortcut), shortcutText(binding.showShortcut)].filter((s) => s !== '')
}

export function bindingKey(binding: Pick<HotkeyBinding, 'programPath' | 'scope' | 'windowTitle'>): string {
  const window = binding.scope === 'window'
  return JSON.stringify([binding.programPath, window ? 'window' : 'program', window ? binding.windowTitle : ''])
}

export function displayName(binding: HotkeyBinding): string {
  const stored = typeof binding.programName === 'string' ? binding.programName : ''
  const name = stored || fileName(binding.programPath) || binding.programPath
  return binding.scope === 'window' ? `${name} — ${binding.windowTitle}` : name
}

/**
 * Reads the stored list. Entries without a non-empty text `programPath` are dropped;
 * scope and window title are normalised; every other member is kept as stored.
 */
export function parseBindings(raw: string | null): HotkeyBinding[] {
  if (raw === null) return []
  let parsed: unknown
  try {
    parsed = JSON.parse(raw)
  } catch {
    return []
  }
  if (!Array.isArray(parsed)) return []
  return parsed
    .filter(
      (entry): entry is Record<string, unknown> =>
        entry !== null &&
        typeof entry === 'object' &&
        !Array.isArray(entry) &&
        typeof entry.programPath === 'string' &&
        entry.programPath !== '',
    )
    .map(
      (entry) =>
        ({
          ...entry,
          scope: entry.scope === 'window' ? 'window' : 'program',
          windowTitle: typeof entry.windowTitle === 'string' ? entry.windowTitle : '',
        }) as unknown as HotkeyBinding,
    )
}
