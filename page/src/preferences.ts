import { isLanguageCode, type LanguageCode } from '../i18n/languages'

export const PREFERENCES_KEY = 'window-opacity-preferences'

export type ThemeMode = 'system' | 'light' | 'dark'

export interface Preferences {
  opacity: number
  selectedId: string
  themeMode: ThemeMode
  language: LanguageCode
}

export const DEFAULT_OPACITY = 78
export const MIN_OPACITY = 20
export const MAX_OPACITY = 100

const THEME_MODES: readonly ThemeMode[] = ['system', 'light', 'dark']
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/

/** Stored value → number: text must hold a decimal number; null, false and "" read as 0. */
function toNumber(value: unknown): number {
  if (typeof value === 'number') return value
  if (value === null || value === false) return 0
  if (value === true) return 1
  if (typeof value === 'string') {
    const text = value.trim()
    if (text === '') return 0
    return DECIMAL.test(text) ? Number(text) : Number.NaN
  }
  return Number.NaN
}

export function normaliseOpacity(value: unknown): number {
  const n = toNumber(value)
  if (!Number.isFinite(n)) return DEFAULT_OPACITY
  // Math.round rounds halves up (54.5 → 55), as the slider shows them.
  return Math.min(MAX_OPACITY, Math.max(MIN_OPACITY, Math.round(n)))
}

/**
 * Reads the stored record field by field. Anything unreadable falls back to its default;
 * the language is detected (lazily) only when the stored one is not an exact code.
 */
export function parsePreferences(raw: string | null, detect: () => LanguageCode): Preferences {
  let record: Record<string, unknown> = {}
  if (raw !== null) {
    try {
      const parsed: unknown = JSON.parse(raw)
      if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
        record = parsed as Record<string, unknown>
      }
    } catch {
      // Damaged text: every member takes its default.
    }
  }
  const { opacity, selectedId, themeMode, language } = record
  return {
    opacity: normaliseOpacity(opacity),
    selectedId: typeof selectedId === 'string' ? selectedId : '',
    themeMode: THEME_MODES.includes(themeMode as ThemeMode) ? (themeMode as ThemeMode) : 'system',
    language: isLanguageCode(language) ? language : detect(),
  }
}

/** The members in their stored order; nothing else is written back. */
export function serialisePreferences(p: Preferences): string {
  return JSON.stringify({
    opacity: p.opacity,
    selectedId: p.selectedId,
    themeMode: p.themeMode,
    language: p.language,
  })
}
