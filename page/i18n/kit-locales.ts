import type { Language as KitLocale } from 'element-plus/es/locale'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import en from 'element-plus/es/locale/lang/en'
import ja from 'element-plus/es/locale/lang/ja'
import ko from 'element-plus/es/locale/lang/ko'
import es from 'element-plus/es/locale/lang/es'
import fr from 'element-plus/es/locale/lang/fr'
import de from 'element-plus/es/locale/lang/de'
import ptBr from 'element-plus/es/locale/lang/pt-br'
import ru from 'element-plus/es/locale/lang/ru'
import it from 'element-plus/es/locale/lang/it'
import ar from 'element-plus/es/locale/lang/ar'
import tr from 'element-plus/es/locale/lang/tr'
import type { LanguageCode } from './languages'

// The component kit's own texts (empty-list notes and the like) per language.
const KIT_LOCALES: Readonly<Record<LanguageCode, KitLocale>> = {
  'zh-CN': zhCn,
  en,
  ja,
  ko,
  es,
  fr,
  de,
  'pt-BR': ptBr,
  ru,
  it,
  ar,
  tr,
}

export function kitLocale(code: string): KitLocale {
  return Object.hasOwn(KIT_LOCALES, code) ? KIT_LOCALES[code as LanguageCode] : en
}

export type { KitLocale }
