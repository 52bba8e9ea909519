import { shallowReactive } from 'vue'
import { isLanguageCode, type LanguageCode } from './languages'
import en, { type MessageTable, type PluralForms } from './messages/en'

type Areas = MessageTable[keyof MessageTable]
type KeysOf<T> = T extends unknown ? keyof T : never
export type MessageKey = Extract<KeysOf<Areas>, string>
/** A plain text, or one text per plural category for a message with `{count}`. */
export type Message = string | PluralForms
export type Messages = Readonly<Record<MessageKey, Message>>
export type { PluralForms }

/** The areas only organise the source; lookups use one flat table per language. */
export function flatten(table: MessageTable): Messages {
  return Object.assign({}, ...Object.values(table)) as Messages
}

// Each language but the fallback is a chunk of its own, fetched when it is first needed,
// so the start only parses the texts it shows.
const SOURCES: Readonly<Record<Exclude<LanguageCode, 'en'>, () => Promise<{ default: MessageTable }>>> = {
  'zh-CN': () => import('./messages/zh-CN'),
  ja: () => import('./messages/ja'),
  ko: () => import('./messages/ko'),
  es: () => import('./messages/es'),
  fr: () => import('./messages/fr'),
  de: () => import('./messages/de'),
  'pt-BR': () => import('./messages/pt-BR'),
  ru: () => import('./messages/ru'),
  it: () => import('./messages/it'),
  ar: () => import('./messages/ar'),
  tr: () => import('./messages/tr'),
}

/** The flat tables loaded so far (English always); reactive, so texts follow a load. */
export const LOADED: Partial<Record<LanguageCode, Messages>> & { en: Messages } = shallowReactive({
  en: flatten(en),
})

export function messagesLoaded(code: string): boolean {
  return isLanguageCode(code) && LOADED[code] !== undefined
}

/** Loads a language's texts once; an unknown code or a failed fetch leaves English. */
export async function loadMessages(code: string): Promise<void> {
  if (!isLanguageCode(code) || code === 'en' || LOADED[code]) return
  try {
    const table = (await SOURCES[code]()).default
    LOADED[code] = flatten(table)
  } catch {
    // A missing chunk leaves the English texts, which every lookup falls back to anyway.
  }
}
