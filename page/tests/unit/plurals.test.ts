import { describe, expect, it } from 'vitest'
import { CATALOGUE } from '../../i18n/all-messages'
import { LANGUAGE_CODES, type LanguageCode } from '../../i18n/languages'
import { translate } from '../../i18n/translate'

const english = CATALOGUE.en
const keys = Object.keys(english) as Array<keyof typeof english>
const textOf = (message: (typeof english)[keyof typeof english]) =>
  typeof message === 'string' ? message : message.other
/** The messages that say a number: those with a {count}. */
const COUNTED = keys.filter((key) => textOf(english[key]).includes('{count}'))
const COUNTS = [0, 1, 2, 5, 11]

describe('counted messages', () => {
  it('are the six that say how many windows', () => {
    expect(COUNTED).toEqual(['trayClickThrough', 'trayHiddenMore', 'clickThroughCount', 'windowsFound', 'hiddenCount', 'restoredAtStart'])
  })

  it.each(LANGUAGE_CODES)('%s has exactly the plural categories its language has, and only where a count is', (code) => {
    const needed = new Intl.PluralRules(code).resolvedOptions().pluralCategories.slice().sort()
    for (const key of keys) {
      const message = CATALOGUE[code][key]
      if (COUNTED.includes(key)) {
        expect({ key, forms: typeof message === 'string' ? 'one text' : Object.keys(message).sort() }).toEqual({
          key,
          forms: needed,
        })
      } else {
        expect({ key, type: typeof message }).toEqual({ key, type: 'string' })
      }
    }
  })

  // Every language, every counted message, for the counts that pick different forms somewhere.
  const table = LANGUAGE_CODES.flatMap((code) =>
    COUNTED.map((key) => ({ code, key, texts: COUNTS.map((count) => translate(code, key, { count })) })),
  )

  it('print for 0, 1, 2, 5 and 11', () => {
    const lines = table.map(({ code, key, texts }) => `${code.padEnd(5)} ${key.padEnd(15)} ${texts.join(' | ')}`)
    console.log(`counted messages for ${COUNTS.join(', ')}:\n${lines.join('\n')}`)
    for (const { texts } of table) for (const text of texts) expect(text).not.toMatch(/[{}]/)
  })

  it.each<[LanguageCode, string[]]>([
    ['en', ['Found 0 windows', 'Found 1 window', 'Found 2 windows', 'Found 5 windows', 'Found 11 windows']],
    ['de', ['0 Fenster gefunden', '1 Fenster gefunden', '2 Fenster gefunden', '5 Fenster gefunden', '11 Fenster gefunden']],
    ['fr', ['0 fenêtre trouvée', '1 fenêtre trouvée', '2 fenêtres trouvées', '5 fenêtres trouvées', '11 fenêtres trouvées']],
    ['pt-BR', ['0 janela encontrada', '1 janela encontrada', '2 janelas encontradas', '5 janelas encontradas', '11 janelas encontradas']],
    ['es', ['Se encontraron 0 ventanas', 'Se encontró 1 ventana', 'Se encontraron 2 ventanas', 'Se encontraron 5 ventanas', 'Se encontraron 11 ventanas']],
    ['it', ['Trovate 0 finestre', 'Trovata 1 finestra', 'Trovate 2 finestre', 'Trovate 5 finestre', 'Trovate 11 finestre']],
    ['ru', ['Найдено 0 окон', 'Найдено 1 окно', 'Найдено 2 окна', 'Найдено 5 окон', 'Найдено 11 окон']],
    ['ar', ['لم يُعثر على أي نافذة', 'تم العثور على نافذة واحدة', 'تم العثور على نافذتين', 'تم العثور على 5 نوافذ', 'تم العثور على 11 نافذة']],
    ['tr', ['0 pencere bulundu', '1 pencere bulundu', '2 pencere bulundu', '5 pencere bulundu', '11 pencere bulundu']],
    ['zh-CN', ['已发现 0 个窗口', '已发现 1 个窗口', '已发现 2 个窗口', '已发现 5 个窗口', '已发现 11 个窗口']],
    ['ja', ['0 個のウィンドウが見つかりました', '1 個のウィンドウが見つかりました', '2 個のウィンドウが見つかりました', '5 個のウィンドウが見つかりました', '11 個のウィンドウが見つかりました']],
    ['ko', ['창 0개를 찾았습니다', '창 1개를 찾았습니다', '창 2개를 찾았습니다', '창 5개를 찾았습니다', '창 11개를 찾았습니다']],
  ])('%s says "found N windows" right for 0, 1, 2, 5 and 11', (code, expected) => {
    expect(COUNTS.map((count) => translate(code, 'windowsFound', { count }))).toEqual(expected)
  })

  it.each<[LanguageCode, string[]]>([
    ['en', ['0 windows are hidden', '1 window is hidden', '2 windows are hidden', '5 windows are hidden', '11 windows are hidden']],
    ['ru', ['Скрыто 0 окон', 'Скрыто 1 окно', 'Скрыто 2 окна', 'Скрыто 5 окон', 'Скрыто 11 окон']],
    ['ar', ['لا توجد نوافذ مخفية', 'توجد نافذة واحدة مخفية', 'توجد نافذتان مخفيتان', 'توجد 5 نوافذ مخفية', 'توجد 11 نافذة مخفية']],
  ])('%s says "N windows are hidden" right for 0, 1, 2, 5 and 11', (code, expected) => {
    expect(COUNTS.map((count) => translate(code, 'hiddenCount', { count }))).toEqual(expected)
  })

  it.each([
    ['Russian 21 takes the singular', 'ru', 21, 'Найдено 21 окно'],
    ['Russian 22 the few form', 'ru', 22, 'Найдено 22 окна'],
    ['Russian 1.5 the other form', 'ru', 1.5, 'Найдено 1.5 окна'],
    ['Arabic 100 the other form', 'ar', 100, 'تم العثور على 100 نافذة'],
    ['Arabic 103 the few form', 'ar', 103, 'تم العثور على 103 نوافذ'],
    ['French a million the many form', 'fr', 1000000, '1000000 de fenêtres trouvées'],
  ] as const)('%s', (_name, code, count, expected) => {
    expect(translate(code, 'windowsFound', { count })).toBe(expected)
  })
})
