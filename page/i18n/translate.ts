import { LOADED, type MessageKey } from './catalogue'
import { isLanguageCode } from './languages'

export type MessageValues = Readonly<Record<string, unknown>>

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g

function lookup(table: Readonly<Record<string, string>> | undefined, key: string): string | undefined {
  // Own properties only, so keys such as "constructor" never reach Object.prototype.
  return table && Object.hasOwn(table, key) ? table[key] : undefined
}

/**
 * Text of `key` in `language` (once its texts are loaded), else in English, else the key itself. Placeholders are
 * filled in one left-to-right pass, so a value that itself looks like `{name}` stays as is.
 */
export function translate(language: string, key: MessageKey | string, values?: MessageValues): string {
  // A plain read of the language (not hasOwn), so that a reactive caller re-runs once its
  // texts arrive; codes outside the list never reach Object.prototype.
  const own = isLanguageCode(language) ? LOADED[language] : undefined
  const text = lookup(own, key) ?? lookup(LOADED.en, key) ?? key
  if (!values) return text
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined
    return value === undefined || value === null ? whole : String(value)
  })
}

export type Translator = (key: MessageKey, values?: MessageValues) => string
