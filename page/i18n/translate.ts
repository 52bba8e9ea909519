import { CATALOGUE, type MessageKey } from './catalogue'

export type MessageValues = Readonly<Record<string, unknown>>

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g

function lookup(table: Readonly<Record<string, string>> | undefined, key: string): string | undefined {
  // Own properties only, so keys such as "constructor" never reach Object.prototype.
  return table && Object.hasOwn(table, key) ? table[key] : undefined
}

/**
 * Text of `key` in `language`, else in English, else the key itself. Placeholders are
 * filled in one left-to-right pass, so a value that itself looks like `{name}` stays as is.
 */
export function translate(language: string, key: MessageKey | string, values?: MessageValues): string {
  const tables = CATALOGUE as Readonly<Record<string, Readonly<Record<string, string>>>>
  const own = Object.hasOwn(tables, language) ? tables[language] : undefined
  const text = lookup(own, key) ?? lookup(tables.en, key) ?? key
  if (!values) return text
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined
    return value === undefined || value === null ? whole : String(value)
  })
}

export type Translator = (key: MessageKey, values?: MessageValues) => string
