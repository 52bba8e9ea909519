import { computed, watch } from 'vue'
import { kitLocale } from '../../i18n/kit-locales'
import { languageLoaded, loadLanguage } from '../../i18n/load'
import { textDirection } from '../../i18n/languages'
import { NEVER_TRANSLATED } from '../../i18n/fixed'
import { countedForms, translate, type Translator } from '../../i18n/translate'
import { failureText } from '../errors'
import type { Host } from '../host'
import type { PageState, StatusTone } from '../state'
import type { RootElementLike, WarnConsole } from './browser'

export interface LanguageOptions {
  host: Host
  root?: RootElementLike
  console: WarnConsole
  setStatus: (text: string, tone?: StatusTone) => void
}

export function useLanguage(state: PageState, { host, root, console, setStatus }: LanguageOptions) {
  const t: Translator = (key, values) => translate(state.language, key, values)
  const locale = computed(() => kitLocale(state.language))

  /** Window title, then tray labels; a failure only reaches the console. */
  async function pushNativeLabels(): Promise<void> {
    const title = t('appTitle')
    // The click-through line is counted by the host, which hears every change of the count.
    const { language, forms } = countedForms(state.language, 'trayClickThrough')
    // Counted by the host too, in the same language (every table has both texts).
    const more = countedForms(state.language, 'trayHiddenMore')
    const tray = {
      showLabel: t('trayShow'),
      quitLabel: t('trayQuit'),
      tooltip: title,
      language,
      clickThroughForms: { ...forms },
      restoreAllLabel: t('trayRestoreAll'),
      hiddenMoreForms: { ...more.forms },
    }
    try {
      await host.setWindowTitle(title)
      await host.setTrayLocale(tray)
    } catch (failure) {
      console.warn(NEVER_TRANSLATED.nativeLabelsWarning, failureText(failure))
    }
  }

  function announce() {
    setStatus(t('ready'), 'neutral')
    // Before start-up ends the final push picks up whatever language is current then.
    if (state.started) void pushNativeLabels()
  }

  watch(
    () => state.language,
    (code) => {
      root?.setAttribute('lang', code)
      root?.setAttribute('dir', textDirection(code))
      if (languageLoaded(code)) return announce()
      // A language not used before: its texts are fetched first, so the status line and
      // the native labels come out in it (unless another language was chosen meanwhile).
      void loadLanguage(code).then(() => {
        if (state.language === code) announce()
      })
    },
    { immediate: true, flush: 'sync' },
  )

  return { t, locale, pushNativeLabels }
}
