import { loadMessages, messagesLoaded } from './catalogue'
import { loadKitLocale } from './kit-locales'
import { LANGUAGE_CODES } from './languages'

/** The page's texts and the kit's texts for one language, fetched once. */
export async function loadLanguage(code: string): Promise<void> {
  await Promise.all([loadMessages(code), loadKitLocale(code)])
}

export function languageLoaded(code: string): boolean {
  return messagesLoaded(code)
}

/** Every language at once (tests that switch languages synchronously). */
export async function loadAllLanguages(): Promise<void> {
  await Promise.all(LANGUAGE_CODES.map(loadLanguage))
}
