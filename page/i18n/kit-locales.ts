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

const LOADED: Partial<Record<LanguageCode, KitLocale>> = shallowReactive({ en })

/** The kit's texts for `code` once loaded, English until then and for unknown codes. */
export function kitLocale(code: string): KitLocale {
  return (isLanguageCode(code) ? LOADED[code] : undefined) ?? en
}

/** Loads the kit's texts for `code` once; a failed fetch leaves English. */
export async function loadKitLocale(code: string): Promise<void> {
  if (!isLanguageCode(code) || code === 'en' || LOADED[code]) return
  try {
    LOADED[code] = (await SOURCES[code]()).default
  } catch {
    // English stays.
  }
}

export type { KitLocale }
