import { describe, expect, it, vi } from 'vitest'
import { translate } from '../../i18n/translate'

describe('translate', () => {
  it.each([
    ['a key of the language', 'de', 'ready', undefined, 'Bereit'],
    ['an unknown language falls back to English', 'xx', 'ready', undefined, 'Ready'],
    ['an unknown key is shown as itself', 'fr', 'noSuchKey', undefined, 'noSuchKey'],
    ['a prototype name is no key', 'en', 'constructor', undefined, 'constructor'],
    ['a count is filled in', 'en', 'windowsFound', { count: 3 }, 'Found 3 windows'],
    ['a missing value keeps the placeholder', 'en', 'windowsFound', undefined, 'Found {count} windows'],
    ['a null value keeps the placeholder', 'en', 'windowsFound', { count: null }, 'Found {count} windows'],
    ['zero is a value', 'en', 'windowsFound', { count: 0 }, 'Found 0 windows'],
    ['other names are ignored', 'en', 'windowsFound', { title: 'x' }, 'Found {count} windows'],
    ['a value holding a placeholder is not expanded', 'en', 'hiddenSuccess', { title: '{count}', count: 9 }, '“{count}” is hidden. Restore it below.'],
    ['values are inserted as they are', 'en', 'applySuccess', { opacity: 54.5 }, 'Opacity set to 54.5%'],
    ['one takes the singular', 'en', 'windowsFound', { count: 1 }, 'Found 1 window'],
    ['a count given as text picks no form', 'en', 'windowsFound', { count: '1' }, 'Found 1 windows'],
    // Arabic nouns after 3–10 take the plural and after 11 the singular.
    ['an Arabic count of 3', 'ar', 'windowsFound', { count: 3 }, 'تم العثور على 3 نوافذ'],
    ['an Arabic count of 11', 'ar', 'windowsFound', { count: 11 }, 'تم العثور على 11 نافذة'],
    ['Arabic unpinning takes the window off the top, it uninstalls nothing', 'ar', 'unsetTopmost', undefined, 'إلغاء الإبقاء في المقدمة'],
    ['markup is not escaped', 'zh-CN', 'shownSuccess', { title: '<b>&</b>' }, '已恢复“<b>&</b>”'],
  ])('%s', (_name, language, key, values, expected) => {
    expect(translate(language, key, values)).toBe(expected)
  })
})

describe('languages load on demand', () => {
  // A fresh copy of the modules, without the languages the test set-up loads.
  async function fresh() {
    vi.resetModules()
    const catalogue = await import('../../i18n/catalogue')
    const load = await import('../../i18n/load')
    const kit = await import('../../i18n/kit-locales')
    const { translate: fresh } = await import('../../i18n/translate')
    return { catalogue, load, kit, translate: fresh }
  }

  it('English is there from the start; another language reads English until its texts arrive', async () => {
    const { load, kit, translate: t } = await fresh()
    expect(load.languageLoaded('en')).toBe(true)
    expect(load.languageLoaded('de')).toBe(false)
    expect(t('de', 'ready')).toBe('Ready')
    expect(kit.kitLocale('de').name).toBe('en')
    await load.loadLanguage('de')
    expect(load.languageLoaded('de')).toBe(true)
    expect(t('de', 'ready')).toBe('Bereit')
    expect(kit.kitLocale('de').name).toBe('de')
    // Only what was asked for.
    expect(load.languageLoaded('fr')).toBe(false)
  })

  it('an unknown code loads nothing and stays English', async () => {
    const { load, translate: t } = await fresh()
    await load.loadLanguage('xx')
    expect(load.languageLoaded('xx')).toBe(false)
    expect(t('xx', 'ready')).toBe('Ready')
  })

  it('texts shown by a component follow the load', async () => {
    const { catalogue, load, translate: t } = await fresh()
    const { computed } = await import('vue')
    const shown = computed(() => t('ja', 'ready'))
    expect(shown.value).toBe('Ready')
    await load.loadLanguage('ja')
    expect(catalogue.messagesLoaded('ja')).toBe(true)
    expect(shown.value).not.toBe('Ready')
  })
})
