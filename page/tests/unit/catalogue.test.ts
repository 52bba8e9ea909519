import { describe, expect, it } from 'vitest'
import { CATALOGUE, SOURCE_TABLES } from '../../i18n/all-messages'
import { kitLocale } from '../../i18n/kit-locales'
import { LANGUAGES, LANGUAGE_CODES, textDirection } from '../../i18n/languages'
import type { Message } from '../../i18n/catalogue'

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort()
/** Every text of a message: the one text, or each plural form. */
const textsOf = (message: Message) => (typeof message === 'string' ? [message] : Object.values(message))
/** The text a message shows without a count: its `other` form if it is counted. */
const plain = (message: Message) => (typeof message === 'string' ? message : message.other)
const ALLOWED_NAMES = new Set(['count', 'error', 'title', 'opacity', 'shortcut', 'name', 'errors', 'version', 'progress', 'mode'])
const english = CATALOGUE.en
const englishKeys = Object.keys(english)
const others = LANGUAGE_CODES.filter((code) => code !== 'en')

describe('message catalogue', () => {
  it('lists the twelve languages in drop-down order with their own names', () => {
    expect(LANGUAGES.map((l) => `${l.code} ${l.label}`)).toEqual([
      'zh-CN 简体中文',
      'en English',
      'ja 日本語',
      'ko 한국어',
      'es Español',
      'fr Français',
      'de Deutsch',
      'pt-BR Português (Brasil)',
      'ru Русский',
      'it Italiano',
      'ar العربية',
      'tr Türkçe',
    ])
    expect(LANGUAGE_CODES.filter((code) => textDirection(code) === 'rtl')).toEqual(['ar'])
  })

  it('has 151 keys in English', () => {
    expect(englishKeys).toHaveLength(151)
  })

  it.each(LANGUAGE_CODES)('%s has the same areas and keys in the same order', (code) => {
    expect(Object.keys(SOURCE_TABLES[code])).toEqual(Object.keys(SOURCE_TABLES.en))
    expect(Object.keys(CATALOGUE[code])).toEqual(englishKeys)
    for (const text of Object.values(CATALOGUE[code]).flatMap(textsOf)) expect(text.trim()).not.toBe('')
  })

  it.each(others)('%s has its own texts for a build without an update server', (code) => {
    for (const key of ['updateNoServer', 'updateNoServerHint'] as const) {
      expect(CATALOGUE[code][key]).not.toBe(english[key])
    }
  })

  it.each(LANGUAGE_CODES)('%s uses the same placeholders as English in every key', (code) => {
    for (const key of englishKeys) {
      const message = CATALOGUE[code][key as keyof typeof english]
      const own = placeholders(plain(message))
      expect({ key, names: own }).toEqual({ key, names: placeholders(plain(english[key as keyof typeof english])) })
      for (const name of own) expect(ALLOWED_NAMES).toContain(name)
      // A form for one exact number (Arabic "two windows") may say the number in words.
      for (const text of textsOf(message)) for (const name of placeholders(text)) expect(own).toContain(name)
    }
  })

  it.each([
    ['zh-CN', 'Mellowdesk', '显示主窗口', '退出程序', '就绪'],
    ['en', 'Tarnly — Window Hider', 'Show main window', 'Quit', 'Ready'],
    ['ja', 'Tarnly — ウィンドウを隠す', 'メインウィンドウを表示', '終了', '準備完了'],
    ['ko', 'Tarnly — 창 숨기기', '주 창 표시', '종료', '준비됨'],
    ['es', 'Tarnly — Ocultar ventanas', 'Mostrar ventana principal', 'Salir', 'Listo'],
    ['fr', 'Tarnly — Masquer les fenêtres', 'Afficher la fenêtre principale', 'Quitter', 'Prêt'],
    ['de', 'Tarnly — Fenster ausblenden', 'Hauptfenster anzeigen', 'Beenden', 'Bereit'],
    ['pt-BR', 'Tarnly — Ocultar janelas', 'Mostrar janela principal', 'Sair', 'Pronto'],
    ['ru', 'Tarnly — Скрытие окон', 'Показать главное окно', 'Выход', 'Готово'],
    ['it', 'Tarnly — Nascondi finestre', 'Mostra finestra principale', 'Esci', 'Pronto'],
    ['ar', 'Tarnly — إخفاء النوافذ', 'إظهار النافذة الرئيسية', 'إنهاء', 'جاهز'],
    ['tr', 'Tarnly — Pencere Gizleme', 'Ana pencereyi göster', 'Çıkış', 'Hazır'],
  ] as const)('%s native-facing texts', (code, appTitle, trayShow, trayQuit, ready) => {
    const { appTitle: a, trayShow: s, trayQuit: q, ready: r } = CATALOGUE[code]
    expect([a, s, q, r].map(plain)).toEqual([appTitle, trayShow, trayQuit, ready])
  })

  it.each(LANGUAGE_CODES)('%s follows the product-name rule', (code) => {
    const { appTitle, brandTitle, updatesDescription } = CATALOGUE[code]
    if (code === 'zh-CN') {
      expect([appTitle, brandTitle]).toEqual(['Mellowdesk', 'Mellowdesk'])
    } else {
      expect(appTitle).toContain('Tarnly')
      expect(brandTitle).toBe('Tarnly')
      expect(Object.values(CATALOGUE[code]).flatMap(textsOf).join('\n')).not.toContain('Mellowdesk')
    }
    expect(updatesDescription).toContain('Tarnly')
  })

  it.each(LANGUAGE_CODES)('%s ends the binding labels as its script wants', (code) => {
    const ending = code === 'zh-CN' || code === 'ja' ? '：' : ': '
    expect(plain(CATALOGUE[code].hideLabel).endsWith(ending)).toBe(true)
    expect(plain(CATALOGUE[code].showLabel).endsWith(ending)).toBe(true)
  })

  it.each(others)('%s is a translation, not a copy of English', (code) => {
    const copied = englishKeys.filter(
      (key) => plain(CATALOGUE[code][key as keyof typeof english]) === plain(english[key as keyof typeof english]),
    )
    // Only the bare product name (and, in German, the loan word "Updates") may match.
    expect(copied.filter((key) => !(key === 'brandTitle' || (code === 'de' && key === 'navUpdates')))).toEqual([])
  })

  it('picks the component kit locale per language, English otherwise', () => {
    expect(LANGUAGE_CODES.map((code) => kitLocale(code).name)).toEqual([
      'zh-cn', 'en', 'ja', 'ko', 'es', 'fr', 'de', 'pt-br', 'ru', 'it', 'ar', 'tr',
    ])
    expect(kitLocale('pt-br').name).toBe('en')
    expect(kitLocale('toString').name).toBe('en')
  })
})
