import { shallowReactive } from 'vue'
import type { Language as KitLocale } from 'element-plus/es/locale'
import en from 'element-plus/es/locale/lang/en'
import { isLanguageCode, type LanguageCode } from './languages'

// The component kit's own texts (empty-list notes and the like) per language; English is
// built in, every other one is a chunk fetched when the language is first used.
const SOURCES: Readonly<Record<Exclude<LanguageCode, 'en'>, () => Promise<{ default: KitLocale }>>> = {
  'zh-CN': () => import('element-plus/es/locale/lang/zh-cn'),
  ja: () => import('element-plus/es/locale/lang/ja'),
  ko: () => import('element-plus/es/locale/lang/ko'),
  es: () => import('element-plus/es/locale/lang/es'),
  fr: () => import('element-plus/es/locale/lang/fr'),
  de: () => import('element-plus/es/locale/lang/de'),
  'pt-BR': () => import('element-plus/es/locale/lang/pt-br'),
  ru: () => import('element-plus/es/locale/lang/ru'),
  it: () => import('element-plus/es/locale/lang/it'),
  ar: () => import('element-plus/es/locale/lang/ar'),
  tr: () => import('element-plus/es/locale/lang/tr'),
}

// Names of the kit's own controls that its packs leave in English for some languages; screen
// readers say them, so they must be in the page's language.
const KIT_GAPS: Partial<Record<LanguageCode, { inputNumber: { decrease: string; increase: string } }>> = {
  ja: { inputNumber: { decrease: '値を減らす', increase: '値を増やす' } },
  de: { inputNumber: { decrease: 'Wert verringern', increase: 'Wert erhöhen' } },
  ru: { inputNumber: { decrease: 'Уменьшить значение', increase: 'Увеличить значение' } },
  it: { inputNumber: { decrease: 'Diminuisci valore', increase: 'Aumenta valore' } },
}

function withGapsFilled(code: LanguageCode, pack: KitLocale): KitLocale {
  const gaps = KIT_GAPS[code]
  if (!gaps) return pack
  return { ...pack, el: { ...pack.el, inputNumber: { ...(pack.el.inputNumber as Record<string, string>), ...gaps.inputNumber } } }
}

const LOADED: Partial<Record<LanguageCode, KitLocale>> = shallowReactive({ en })

/** The kit's texts for `code` once loaded, English until then and for unknown codes. */
export function kitLocale(code: string): KitLocale {
  return (isLanguageCode(code) ? LOADED[code] : undefined) ?? en
}

/** Loads the kit's texts for `code` once; a failed fetch leaves English. */
export async function loadKitLocale(code: string): Promise<void> {
  if (!isLanguageCode(code) || code === 'en' || LOADED[code]) return
  try {
    LOADED[code] = withGapsFilled(code, (await SOURCES[code]()).default)
  } catch {
    // English stays.
  }
}

export type { KitLocale }
