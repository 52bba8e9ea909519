import { computed, watch, type ComputedRef } from 'vue'
import type { PageState } from '../state'
import type { MatchMedia, MediaQueryLike, RootElementLike } from './browser'

export const DARK_QUERY = '(prefers-color-scheme: dark)'

export interface ThemeOptions {
  matchMedia?: MatchMedia
  root?: RootElementLike
}

export function useTheme(state: PageState, { matchMedia, root }: ThemeOptions) {
  const dark: ComputedRef<boolean> = computed(
    () => state.themeMode === 'dark' || (state.themeMode === 'system' && state.systemPrefersDark),
  )
  watch(dark, (on) => root?.classList.toggle('dark', on), { immediate: true, flush: 'sync' })

  /** Never returns to "system": one press pins the opposite of what is shown. */
  function toggleTheme() {
    state.themeMode = dark.value ? 'light' : 'dark'
  }

  let query: MediaQueryLike | undefined
  const onChange = (event: { matches: boolean }) => {
    state.systemPrefersDark = event.matches
  }
  function start() {
    query = matchMedia?.(DARK_QUERY)
    query?.addEventListener('change', onChange)
  }
  function stop() {
    query?.removeEventListener('change', onChange)
    query = undefined
  }

  return { dark, toggleTheme, start, stop }
}

export function systemPrefersDark(matchMedia: MatchMedia | undefined): boolean {
  try {
    return matchMedia?.(DARK_QUERY).matches ?? false
  } catch {
    return false
  }
}
