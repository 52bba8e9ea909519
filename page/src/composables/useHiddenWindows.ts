import type { Translator } from '../../i18n/translate'
import type { Host, WindowInfo } from '../host'
import type { PageState, StatusTone } from '../state'

export interface HiddenWindowsOptions {
  host: Host
  t: Translator
  setStatus: (text: string, tone?: StatusTone) => void
  translateError: (failure: unknown) => string
  /** The window-list refresh of the control view. */
  refreshWindows: (announce: boolean) => Promise<void>
}

export function useHiddenWindows(
  state: PageState,
  { host, t, setStatus, translateError, refreshWindows }: HiddenWindowsOptions,
) {
  async function refreshHidden(announce: boolean): Promise<void> {
    try {
      const list = await host.listHiddenWindows()
      state.hidden = list
      // An empty list is not announced: the view itself says so.
      if (announce && list.length > 0) setStatus(t('hiddenCount', { count: list.length }), 'neutral')
    } catch (failure) {
      if (announce) setStatus(t('restoreHiddenError', { error: translateError(failure) }), 'error')
    }
  }

  async function show(record: WindowInfo): Promise<void> {
    const { id, title } = record
    if (state.restoringHidden.has(id)) return
    state.restoringHidden.add(id)
    try {
      await host.restoreHiddenWindow(id)
      await Promise.all([refreshWindows(false), refreshHidden(false)])
      setStatus(t('shownSuccess', { title }), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
      await refreshHidden(false)
    } finally {
      state.restoringHidden.delete(id)
    }
  }

  return { refreshHidden, show }
}
