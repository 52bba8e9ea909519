import type { Translator } from '../../i18n/translate'
import { readKeyPress, type KeyPress } from '../hotkeys'
import type { PageState, StatusTone } from '../state'

/** A key press as the handler sees it: what to read and how to consume it. */
export interface KeyEventLike extends KeyPress {
  preventDefault(): void
  stopImmediatePropagation(): void
}

/** The page's window, where the handler listens in the capturing phase. */
export interface KeyTarget {
  addEventListener(type: 'keydown', listener: (event: KeyEventLike) => void, capture: boolean): void
  removeEventListener(type: 'keydown', listener: (event: KeyEventLike) => void, capture: boolean): void
}

export interface HotkeyCaptureOptions {
  t: Translator
  setStatus: (text: string, tone?: StatusTone) => void
  target?: KeyTarget
}

export function defaultKeyTarget(): KeyTarget | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as KeyTarget)
}

/** Records a shortcut by its physical keys into the hide, show or click-through slot. */
export function useHotkeyCapture(state: PageState, { t, setStatus, target }: HotkeyCaptureOptions) {
  function startRecording(slot: 'hide' | 'show' | 'clickThrough') {
    state.captureSlot = slot
    setStatus(t('captureStart'), 'neutral')
  }

  function onKeyDown(event: KeyEventLike) {
    const slot = state.captureSlot
    if (slot === '') return
    const outcome = readKeyPress(event)
    // A modifier on its own is the start of a combination: let it through, keep recording.
    if (outcome.kind === 'modifier') return
    // Tab ends the recording like Escape but still moves the focus: no keyboard trap.
    if (outcome.kind === 'leave') {
      state.captureSlot = ''
      setStatus(t('captureCancel'), 'neutral')
      return
    }
    // Everything else is ours: no widget may act on a key meant as a shortcut.
    event.preventDefault()
    event.stopImmediatePropagation()
    switch (outcome.kind) {
      case 'cancel':
        state.captureSlot = ''
        setStatus(t('captureCancel'), 'neutral')
        return
      case 'refuse':
        setStatus(t(outcome.reason), 'neutral')
        return
      case 'accept':
        if (slot === 'hide') state.editedHideShortcut = outcome.shortcut
        else if (slot === 'show') state.editedShowShortcut = outcome.shortcut
        else state.editedClickThroughShortcut = outcome.shortcut
        state.captureSlot = ''
        setStatus(t('captured', { shortcut: outcome.shortcut }), 'neutral')
    }
  }

  function install() {
    target?.addEventListener('keydown', onKeyDown, true)
  }
  function uninstall() {
    target?.removeEventListener('keydown', onKeyDown, true)
  }

  return { startRecording, onKeyDown, install, uninstall }
}
