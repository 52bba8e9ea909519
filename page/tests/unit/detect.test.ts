import { describe, expect, it } from 'vitest'
import { detectLanguage } from '../../i18n/detect'

describe('language detection', () => {
  it.each([
    [['zh-TW'], 'zh-CN'],
    [['zh-Hant-HK'], 'zh-CN'],
    [['pt-PT'], 'pt-BR'],
    [['pt'], 'pt-BR'],
    [['en-GB'], 'en'],
    [['EN-us'], 'en'],
    [['sv', 'de-AT'], 'de'],
    [['ja-JP', 'en'], 'ja'],
    [['AR'], 'ar'],
    [['tr-TR'], 'tr'],
    [['sv', 'nl'], 'en'],
    [[], 'en'],
    [[''], 'en'],
  ])('%j gives %s', (languages, expected) => {
    expect(detectLanguage({ languages, language: 'fr' })).toBe(expected)
  })

  it('uses the single preferred language when no list is given', () => {
    expect(detectLanguage({ language: 'ko-KR' })).toBe('ko')
    expect(detectLanguage({})).toBe('en')
  })
})
