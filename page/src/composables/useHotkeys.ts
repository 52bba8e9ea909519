import { ref, watch, type ComputedRef } from 'vue'
import type { Translator } from '../../i18n/translate'
import { NEVER_TRANSLATED } from '../../i18n/fixed'
import { failureText } from '../errors'
import type { Host, WindowInfo } from '../host'
import {
  BINDINGS_KEY,
  CLICK_THROUGH_SHORTCUT_KEY,
  bindingKey,
  displayName,
  parseBindings,
  shortcutText,
  shortcutsOf,
} from '../hotkeys'
import type { HotkeyBinding, PageState, StatusTone } from '../state'
import type { StorageLike, WarnConsole } from './browser'

export function readBindings(storage: StorageLike | undefined): HotkeyBinding[] {
  let raw: string | null = null
  try {
    raw = storage?.getItem(BINDINGS_KEY) ?? null
  } catch {
    // Unreadable storage counts as an absent record.
  }
  return parseBindings(raw)
}

export function readClickThroughShortcut(storage: StorageLike | undefined): string {
  try {
    return shortcutText(storage?.getItem(CLICK_THROUGH_SHORTCUT_KEY) ?? '')
  } catch {
    return ''
  }
}

// The press handlers' tag for the click-through shortcut; no binding's key looks like it.
const CLICK_THROUGH_KEY = 'click-through'

export interface HotkeysOptions {
  host: Host
  t: Translator
  setStatus: (text: string, tone?: StatusTone) => void
  translateError: (failure: unknown) => string
  storage?: StorageLike
  console: WarnConsole
  selectedWindow: ComputedRef<WindowInfo | undefined>
  programFileName: ComputedRef<string>
}

/** Hotkey bindings: the stored list, registration with the shell, Save, Remove and presses. */
export function useHotkeys(
  state: PageState,
  { host, t, setStatus, translateError, storage, console, selectedWindow, programFileName }: HotkeysOptions,
) {
  // Registered text → what its press does, tagged with the binding that owns it.
  const pressHandlers = new Map<string, { key: string; run: () => Promise<unknown> }>()

  // The whole list on every change, once per turn, after rendering; never at load.
  // A Save or Remove also counts when the list text comes out the same (saving an
  // unchanged binding), so entries dropped at load leave the storage at that point.
  const changes = ref(0)
  watch(
    [changes, () => JSON.stringify(state.hotkeyBindings)],
    ([, text]) => {
      try {
        storage?.setItem(BINDINGS_KEY, text)
      } catch {
        // A full or read-only storage is ignored; the bindings stay in memory.
      }
    },
    { flush: 'post' },
  )

  /** The stored shortcuts for the shown target and scope; stops a recording. */
  function loadEdited() {
    const selected = selectedWindow.value
    const scope = state.bindingScope
    const match = selected
      ? state.hotkeyBindings.find(
          (b) =>
            b.programPath === selected.program_path &&
            b.scope === scope &&
            (scope !== 'window' || b.windowTitle === selected.title),
        )
      : undefined
    state.editedHideShortcut = match ? shortcutText(match.hideShortcut) : ''
    state.editedShowShortcut = match ? shortcutText(match.showShortcut) : ''
    state.captureSlot = ''
  }
  watch(
    [() => selectedWindow.value?.program_path, () => selectedWindow.value?.title, () => state.bindingScope],
    loadEdited,
    { immediate: true },
  )

  /** First open, then hidden, window with the binding's program and title. */
  function findTarget(binding: HotkeyBinding): WindowInfo {
    const found = [...state.windows, ...state.hidden].find(
      (w) => w.program_path === binding.programPath && w.title === binding.windowTitle,
    )
    if (!found) throw new Error(t('targetWindowMissing', { title: binding.windowTitle }))
    return found
  }

  function pressed(run: () => Promise<unknown>) {
    // Presses never wait and never touch the lists or the status line.
    return () =>
      run().catch((failure: unknown) => console.warn(NEVER_TRANSLATED.hotkeyCommandWarning, failureText(failure)))
  }

  async function register(binding: HotkeyBinding): Promise<void> {
    const key = bindingKey(binding)
    let hide: () => Promise<unknown>
    let show: () => Promise<unknown>
    let target: string
    if (binding.scope === 'window') {
      const { id } = findTarget(binding)
      target = id
      hide = () => host.hideWindow(id)
      show = () => host.restoreHiddenWindow(id)
    } else {
      const path = binding.programPath
      target = path
      hide = () => host.hideProgramWindows(path)
      show = () => host.showProgramWindows(path)
    }
    for (const [text, action, run] of [
      [shortcutText(binding.hideShortcut), 'hide', hide],
      [shortcutText(binding.showShortcut), 'show', show],
    ] as const) {
      if (text === '') continue
      // The shell runs the action on each press; the handler is for a shell that cannot.
      await host.registerShortcut(text, { action, scope: binding.scope, target })
      pressHandlers.set(text, { key, run: pressed(run) })
    }
  }

  async function unregister(binding: HotkeyBinding): Promise<void> {
    const key = bindingKey(binding)
    for (const text of shortcutsOf(binding)) {
      if (pressHandlers.get(text)?.key === key) pressHandlers.delete(text)
      try {
        await host.unregisterShortcut(text)
      } catch {
        // Not registered, or already gone: nothing to undo.
      }
    }
  }

  let stopListening = () => {}
  function listen() {
    stopListening = host.onShortcut(({ shortcut, state: keyState, ran, error }) => {
      if (keyState !== 'Pressed') return
      // Already done by the shell: running it again would hide or show twice.
      if (ran === true) {
        if (error !== undefined) console.warn(NEVER_TRANSLATED.hotkeyCommandWarning, error)
        return
      }
      void pressHandlers.get(shortcut)?.run()
    })
  }
  function stop() {
    stopListening()
    stopListening = () => {}
  }

  async function registerClickThrough(text: string): Promise<void> {
    await host.registerShortcut(text, { action: 'clear_click_through' })
    pressHandlers.set(text, { key: CLICK_THROUGH_KEY, run: pressed(() => host.clearClickThrough()) })
  }

  async function unregisterClickThrough(text: string): Promise<void> {
    if (pressHandlers.get(text)?.key === CLICK_THROUGH_KEY) pressHandlers.delete(text)
    try {
      await host.unregisterShortcut(text)
    } catch {
      // Not registered, or already gone: nothing to undo.
    }
  }

  function storeClickThrough(text: string) {
    try {
      storage?.setItem(CLICK_THROUGH_SHORTCUT_KEY, text)
    } catch {
      // A full or read-only storage is ignored; the shortcut stays in memory.
    }
  }

  /** Saves the recorded click-through shortcut (or none) and registers it with its action. */
  async function saveClickThrough(): Promise<void> {
    if (state.busy.savingHotkeys) return
    const next = state.editedClickThroughShortcut.trim()
    const previous = state.clickThroughShortcut
    const clash = state.hotkeyBindings.find((b) =>
      shortcutsOf(b).some((s) => s.toLowerCase() === next.toLowerCase()),
    )
    if (next !== '' && clash) {
      setStatus(t('duplicateShortcut', { name: displayName(clash) }), 'error')
      return
    }
    state.busy.savingHotkeys = true
    try {
      if (previous !== '') await unregisterClickThrough(previous)
      if (next !== '') {
        try {
          await registerClickThrough(next)
        } catch (failure) {
          if (previous !== '') await registerClickThrough(previous).catch(() => undefined)
          setStatus(t('hotkeyRegisterError', { error: translateError(failure) }), 'error')
          return
        }
      }
      state.clickThroughShortcut = next
      storeClickThrough(next)
      setStatus(
        next !== '' ? t('clickThroughHotkeySaved', { shortcut: next }) : t('clickThroughHotkeyRemoved'),
        'success',
      )
    } finally {
      state.busy.savingHotkeys = false
    }
  }

  async function removeClickThrough(): Promise<void> {
    state.editedClickThroughShortcut = ''
    await saveClickThrough()
  }

  async function registerAll(): Promise<void> {
    const notes: string[] = []
    if (state.clickThroughShortcut !== '') {
      try {
        await registerClickThrough(state.clickThroughShortcut)
      } catch (failure) {
        notes.push(`${t('clickThroughHotkeyTitle')}: ${translateError(failure)}`)
      }
    }
    for (const binding of [...state.hotkeyBindings]) {
      try {
        await register(binding)
      } catch (failure) {
        await unregister(binding)
        notes.push(`${displayName(binding)}: ${translateError(failure)}`)
      }
    }
    if (notes.length > 0) setStatus(t('startupHotkeyError', { errors: notes.join('; ') }), 'error')
  }

  async function save(): Promise<void> {
    if (state.busy.savingHotkeys) return
    const selected = selectedWindow.value
    if (!selected?.program_path) {
      setStatus(t('pathError'), 'error')
      return
    }
    const hideShortcut = state.editedHideShortcut.trim()
    const showShortcut = state.editedShowShortcut.trim()
    const scope = state.bindingScope
    const next: HotkeyBinding = {
      programPath: selected.program_path,
      programName: programFileName.value,
      scope,
      windowTitle: scope === 'window' ? selected.title : '',
      hideShortcut,
      showShortcut,
    }
    if (hideShortcut !== '' && showShortcut !== '' && hideShortcut.toLowerCase() === showShortcut.toLowerCase()) {
      setStatus(t('sameShortcutError'), 'error')
      return
    }
    const key = bindingKey(next)
    const wanted = shortcutsOf(next).map((s) => s.toLowerCase())
    const clash = state.hotkeyBindings.find(
      (b) => bindingKey(b) !== key && shortcutsOf(b).some((s) => wanted.includes(s.toLowerCase())),
    )
    if (clash) {
      setStatus(t('duplicateShortcut', { name: displayName(clash) }), 'error')
      return
    }
    if (wanted.includes(state.clickThroughShortcut.toLowerCase())) {
      setStatus(t('duplicateShortcut', { name: t('clickThroughHotkeyTitle') }), 'error')
      return
    }

    state.busy.savingHotkeys = true
    try {
      const previous = state.hotkeyBindings.find((b) => bindingKey(b) === key)
      if (previous) await unregister(previous)
      try {
        await register(next)
      } catch (failure) {
        await unregister(next)
        if (previous) await register(previous).catch(() => undefined)
        setStatus(t('hotkeyRegisterError', { error: translateError(failure) }), 'error')
        return
      }
      const kept = state.hotkeyBindings.filter((b) => bindingKey(b) !== key)
      const active = hideShortcut !== '' || showShortcut !== ''
      state.hotkeyBindings = active ? [...kept, next] : kept
      changes.value++
      setStatus(active ? t('hotkeysSaved', { name: displayName(next) }) : t('hotkeysCleared'), 'success')
    } finally {
      state.busy.savingHotkeys = false
    }
  }

  async function remove(binding: HotkeyBinding): Promise<void> {
    await unregister(binding)
    const key = bindingKey(binding)
    state.hotkeyBindings = state.hotkeyBindings.filter((b) => bindingKey(b) !== key)
    changes.value++
    const selected = selectedWindow.value
    if (
      state.bindingScope === binding.scope &&
      selected?.program_path === binding.programPath &&
      (binding.scope !== 'window' || selected.title === binding.windowTitle)
    ) {
      state.editedHideShortcut = ''
      state.editedShowShortcut = ''
    }
    setStatus(t('hotkeyRemoved', { name: displayName(binding) }), 'success')
  }

  return { registerAll, save, remove, saveClickThrough, removeClickThrough, listen, stop, loadEdited }
}
