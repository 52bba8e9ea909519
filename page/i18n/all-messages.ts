// Every language's texts at once, for the tests and tools that check the catalogue; the
// page itself loads them one by one (catalogue.ts).
import { flatten, type Messages } from './catalogue'
import type { LanguageCode } from './languages'
import en, { type MessageTable } from './messages/en'
import zhCN from './messages/zh-CN'
import ja from './messages/ja'
import ko from './messages/ko'
import es from './messages/es'
import fr from './messages/fr'
import de from './messages/de'
import ptBR from './messages/pt-BR'
import ru from './messages/ru'
import it from './messages/it'
import ar from './messages/ar'
import tr from './messages/tr'

export const SOURCE_TABLES: Readonly<Record<LanguageCode, MessageTable>> = {
  'zh-CN': zhCN,
  en,
  ja,
  ko,
  es,
  fr,
  de,
  'pt-BR': ptBR,
  ru,
  it,
  ar,
  tr,
}

export const CATALOGUE: Readonly<Record<LanguageCode, Messages>> = Object.fromEntries(
  Object.entries(SOURCE_TABLES).map(([code, table]) => [code, flatten(table)]),
) as Record<LanguageCode, Messages>
