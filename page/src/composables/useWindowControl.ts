import { computed } from 'vue'
import type { Translator } from '../../i18n/translate'
import type { MessageKey } from '../../i18n/catalogue'
import type { Host, OpacityMode, WindowInfo } from '../host'
import type { PageState, StatusTone } from '../state'

export type { OpacityMode }

export const PRESETS = [100, 85, 70, 55] as const

/** The modes in the order offered, with their labels. */
export const OPACITY_MODES = ['fixed', 'pointer', 'active'] as const
export const MODE_LABELS = {
  fixed: 'opacityModeFixed',
  pointer: 'opacityModePointer',
  active: 'opacityModeActive',
} as const satisfies Record<OpacityMode, MessageKey>

export interface WindowControlOptions {
  host: Host
  t: Translator
  setStatus: (text: string, tone?: StatusTone) => void
  translateError: (failure: unknown) => string
  refreshHidden: (announce: boolean) => Promise<void>
}

export function useWindowControl(
  state: PageState,
  { host, t, setStatus, translateError, refreshHidden }: WindowControlOptions,
) {
  const selectedWindow = computed<WindowInfo | undefined>(() =>
    state.selectedId ? state.windows.find((w) => w.id === state.selectedId) : undefined,
  )
  const programFileName = computed(() => {
    const path = selectedWindow.value?.program_path ?? ''
    return path.split(/[\\/]/).pop() ?? ''
  })

  async function refreshWindows(announce: boolean): Promise<void> {
    state.busy.refreshing = true
    const remembered = state.selectedId
    try {
      const list = await host.listWindows()
      state.windows = list
      state.selectedId = list.some((w) => w.id === remembered) ? remembered : (list[0]?.id ?? '')
      if (announce) {
        setStatus(
          list.length > 0 ? t('windowsFound', { count: list.length }) : t('noWindowsStatus'),
          'neutral',
        )
      }
    } catch (failure) {
      setStatus(t('readWindowsError', { error: translateError(failure) }), 'error')
    } finally {
      state.busy.refreshing = false
    }
  }

  async function apply(): Promise<void> {
    const id = state.selectedId
    if (!id) return
    const opacity = state.opacity
    state.busy.applying = true
    try {
      await host.setWindowOpacity(id, opacity)
      state.modified.add(id)
      // Kept in the shell too, so Restore still knows the window after the page reloads.
      host.markModified(id, true).catch(() => undefined)
      setStatus(t('applySuccess', { opacity }), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.busy.applying = false
    }
  }

  async function restore(): Promise<void> {
    const id = state.selectedId
    if (!id) return
    state.busy.restoring = true
    try {
      await host.restoreWindowOpacity(id)
      state.modified.delete(id)
      host.markModified(id, false).catch(() => undefined)
      setStatus(t('opacityRestored'), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.busy.restoring = false
    }
  }

  async function toggleTopmost(): Promise<void> {
    const target = selectedWindow.value
    if (!target) return
    const topmost = !target.is_topmost
    state.busy.togglingTopmost = true
    try {
      await host.setWindowTopmost(target.id, topmost)
      await refreshWindows(false)
      setStatus(t(topmost ? 'topmostOn' : 'topmostOff'), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.busy.togglingTopmost = false
    }
  }

  async function hideOne(): Promise<void> {
    const target = selectedWindow.value
    if (!target) return
    const title = target.title
    state.busy.hiding = true
    try {
      await host.hideWindow(target.id)
      await Promise.all([refreshWindows(false), refreshHidden(false)])
      setStatus(t('hiddenSuccess', { title }), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.busy.hiding = false
    }
  }

  const selectedClickThrough = computed(
    () => selectedWindow.value !== undefined && state.clickThrough.some((w) => w.id === selectedWindow.value?.id),
  )

  async function refreshClickThrough(): Promise<void> {
    try {
      state.clickThroughPossible = await host.clickThroughPossible()
      state.clickThrough = await host.listClickThroughWindows()
    } catch {
      // The last list stays; the next change lists again.
    }
  }

  async function toggleClickThrough(): Promise<void> {
    const target = selectedWindow.value
    if (!target) return
    const on = !selectedClickThrough.value
    state.busy.clickThrough = true
    try {
      await host.setWindowClickThrough(target.id, on)
      await refreshClickThrough()
      setStatus(
        on ? t('clickThroughSet', { title: target.title }) : t('clickThroughCount', { count: state.clickThrough.length }),
        'success',
      )
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.busy.clickThrough = false
    }
  }

  async function clearClickThrough(): Promise<void> {
    state.busy.clickThrough = true
    try {
      await host.clearClickThrough()
      await refreshClickThrough()
      setStatus(t('clickThroughCleared'), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.busy.clickThrough = false
    }
  }

  async function refreshOpacityModes(): Promise<void> {
    state.opacityModesPossible = await host.opacityModesPossible()
  }

  async function setOpacityMode(mode: OpacityMode): Promise<void> {
    const target = selectedWindow.value
    if (!target) return
    state.busy.opacityMode = true
    try {
      await host.setWindowOpacityMode(target.id, mode)
      target.opacity_mode = mode
      setStatus(t('opacityModeSet', { title: target.title, mode: t(MODE_LABELS[mode]) }), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.busy.opacityMode = false
    }
  }

  return {
    selectedWindow,
    refreshOpacityModes,
    setOpacityMode,
    selectedClickThrough,
    programFileName,
    refreshWindows,
    refreshClickThrough,
    apply,
    restore,
    toggleTopmost,
    hideOne,
    toggleClickThrough,
    clearClickThrough,
  }
}
