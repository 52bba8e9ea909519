import { watch, type WatchStopHandle } from 'vue'
import type { LanguageCode } from '../../i18n/languages'
import {
  PREFERENCES_KEY,
  parsePreferences,
  serialisePreferences,
  type Preferences,
} from '../preferences'
import type { StorageLike } from './browser'

export function readPreferences(
  storage: StorageLike | undefined,
  detect: () => LanguageCode,
): Preferences {
  let raw: string | null = null
  try {
    raw = storage?.getItem(PREFERENCES_KEY) ?? null
  } catch {
    // Unreadable storage counts as an absent record.
  }
  return parsePreferences(raw, detect)
}

/**
 * Writes the whole record whenever one of its four values changes. The post flush
 * collects every change of one event-loop turn into a single write after rendering.
 */
export function usePreferencesSaving(prefs: Preferences, storage: StorageLike | undefined): WatchStopHandle {
  return watch(
    () => serialisePreferences(prefs),
    (text) => {
      try {
        storage?.setItem(PREFERENCES_KEY, text)
      } catch {
        // A full or read-only storage is ignored; the page keeps its in-memory state.
      }
    },
    { flush: 'post' },
  )
}
