import { FALLBACK_LANGUAGE, LANGUAGE_CODES, type LanguageCode } from './languages'

export interface PreferredLanguages {
  /** navigator.languages; may be missing in some embedded browsers. */
  languages?: readonly (string | null | undefined)[] | null
  /** navigator.language, used only when no list is given at all. */
  language?: string | null
}

function matchCode(tag: string): LanguageCode | undefined {
  return LANGUAGE_CODES.find((code) => code.toLowerCase() === tag)
}

function detectTag(raw: string | null | undefined): LanguageCode | undefined {
  const tag = (raw ?? '').toLowerCase()
  // Every Chinese variant, Traditional included, gets Simplified Chinese;
  // every Portuguese variant gets the Brazilian catalogue.
  if (tag.startsWith('zh')) return 'zh-CN'
  if (tag.startsWith('pt')) return 'pt-BR'
  return matchCode(tag) ?? matchCode(tag.split('-')[0])
}

/** First preferred tag that names one of our languages wins; otherwise English. */
export function detectLanguage(preferred: PreferredLanguages): LanguageCode {
  const tags = Array.isArray(preferred.languages)
    ? preferred.languages
    : [preferred.language]
  for (const tag of tags) {
    const code = detectTag(tag)
    if (code) return code
  }
  return FALLBACK_LANGUAGE
}
