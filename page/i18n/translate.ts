import { LOADED, type Message, type MessageKey, type PluralForms } from './catalogue'
import { isLanguageCode } from './languages'

export type MessageValues = Readonly<Record<string, unknown>>

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g

function lookup(table: Readonly<Record<string, Message>> | undefined, key: string): Message | undefined {
  // Own properties only, so keys such as "constructor" never reach Object.prototype.
  return table && Object.hasOwn(table, key) ? table[key] : undefined
}

const pluralRules = new Map<string, Intl.PluralRules>()

/** The form of a counted message for `count` by the language's plural rules; `other` without a number. */
export function pluralForm(language: string, forms: PluralForms, count: unknown): string {
  if (typeof count !== 'number' || !Number.isFinite(count)) return forms.other
  let rules = pluralRules.get(language)
  if (!rules) pluralRules.set(language, (rules = new Intl.PluralRules(language)))
  return forms[rules.select(count)] ?? forms.other
}

/**
 * Text of `key` in `language` (once its texts are loaded), else in English, else the key itself. A counted
 * message takes the plural form that `{count}` asks for in the language the text comes from. Placeholders are
 * filled in one left-to-right pass, so a value that itself looks like `{name}` stays as is.
 */
export function translate(language: string, key: MessageKey | string, values?: MessageValues): string {
  // A plain read of the language (not hasOwn), so that a reactive caller re-runs once its
  // texts arrive; codes outside the list never reach Object.prototype.
  const own = isLanguageCode(language) ? LOADED[language] : undefined
  const ownEntry = lookup(own, key)
  const entry = ownEntry ?? lookup(LOADED.en, key) ?? key
  const text =
    typeof entry === 'string' ? entry : pluralForm(ownEntry === undefined ? 'en' : language, entry, values?.count)
  if (!values) return text
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined
    return value === undefined || value === null ? whole : String(value)
  })
}

export type Translator = (key: MessageKey, values?: MessageValues) => string

/**
 * The plural forms of a counted message as `language` has them (else English's), with the language that picks
 * among them, for a text the host counts itself (the tray's click-through line).
 */
export function countedForms(language: string, key: MessageKey): { language: string; forms: PluralForms } {
  const own = isLanguageCode(language) ? LOADED[language] : undefined
  const ownEntry = lookup(own, key)
  const entry = ownEntry ?? lookup(LOADED.en, key)
  const forms = typeof entry === 'object' ? entry : { other: typeof entry === 'string' ? entry : key }
  return { language: ownEntry === undefined ? 'en' : language, forms }
}
