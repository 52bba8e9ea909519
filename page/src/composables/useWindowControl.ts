import { computed } from 'vue'
import type { Translator } from '../../i18n/translate'
import type { MessageKey } from '../../i18n/catalogue'
import { canFollow, type Host, type OpacityMode, type WindowInfo } from '../host'
import { whileBusy } from './busy'
import type { PageState, StatusTone } from '../state'

export type { OpacityMode }
export { canFollow }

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
      const [list, modes] = await Promise.all([host.listWindows(), host.listOpacityModes().catch(() => ({}) as Record<string, OpacityMode>)])
      state.windows = list
      state.opacityModes = modes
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

  const failed = (failure: unknown) => setStatus(translateError(failure), 'error')

  async function apply(): Promise<void> {
    const id = state.selectedId
    if (!id) return
    const opacity = state.opacity
    await whileBusy(
      state.busy,
      'applying',
      async () => {
        await host.setWindowOpacity(id, opacity)
        state.modified.add(id)
        // Kept in the shell too, so Restore still knows the window after the page reloads.
        host.markModified(id, true).catch(() => undefined)
        setStatus(t('applySuccess', { opacity }), 'success')
      },
      failed,
    )
  }

  async function restore(): Promise<void> {
    const id = state.selectedId
    if (!id) return
    await whileBusy(
      state.busy,
      'restoring',
      async () => {
        await host.restoreWindowOpacity(id)
        state.modified.delete(id)
        host.markModified(id, false).catch(() => undefined)
        setStatus(t('opacityRestored'), 'success')
      },
      failed,
    )
  }

  async function toggleTopmost(): Promise<void> {
    const target = selectedWindow.value
    if (!target) return
    const topmost = !target.is_topmost
    await whileBusy(
      state.busy,
      'togglingTopmost',
      async () => {
        await host.setWindowTopmost(target.id, topmost)
        await refreshWindows(false)
        setStatus(t(topmost ? 'topmostOn' : 'topmostOff'), 'success')
      },
      failed,
    )
  }

  async function hideOne(): Promise<void> {
    const target = selectedWindow.value
    if (!target) return
    const title = target.title
    await whileBusy(
      state.busy,
      'hiding',
      async () => {
        await host.hideWindow(target.id)
        await Promise.all([refreshWindows(false), refreshHidden(false)])
        setStatus(t('hiddenSuccess', { title }), 'success')
      },
      failed,
    )
  }

  const selectedClickThrough = computed(
    () => selectedWindow.value !== undefined && state.clickThrough.some((w) => w.id === selectedWindow.value?.id),
  )

  async function refreshClickThrough(): Promise<void> {
    try {
      state.clickThrough = await host.listClickThroughWindows()
    } catch {
      // The last list stays; the next change lists again.
    }
  }

  async function toggleClickThrough(): Promise<void> {
    const target = selectedWindow.value
    if (!target) return
    const on = !selectedClickThrough.value
    await whileBusy(
      state.busy,
      'clickThrough',
      async () => {
        await host.setWindowClickThrough(target.id, on)
        await refreshClickThrough()
        setStatus(
          on
            ? t('clickThroughSet', { title: target.title })
            : t('clickThroughCount', { count: state.clickThrough.length }),
          'success',
        )
      },
      failed,
    )
  }

  async function clearClickThrough(): Promise<void> {
    await whileBusy(
      state.busy,
      'clickThrough',
      async () => {
        await host.clearClickThrough()
        await refreshClickThrough()
        setStatus(t('clickThroughCleared'), 'success')
      },
      failed,
    )
  }

  /** What the desktop lets the app do; asked once, at start. */
  async function learnAbilities(): Promise<void> {
    try {
      state.abilities = await host.abilities()
    } catch {
      // Nothing learnt: the page offers what it offers by default.
    }
  }

  async function setOpacityMode(mode: OpacityMode): Promise<void> {
    const target = selectedWindow.value
    if (!target) return
    await whileBusy(
      state.busy,
      'opacityMode',
      async () => {
        await host.setWindowOpacityMode(target.id, mode)
        state.opacityModes[target.id] = mode
        setStatus(t('opacityModeSet', { title: target.title, mode: t(MODE_LABELS[mode]) }), 'success')
      },
      failed,
    )
  }

  return {
    selectedWindow,
    learnAbilities,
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
