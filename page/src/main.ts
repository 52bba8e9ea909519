import './kit'
import '../styles/index.css'
import { createApp } from 'vue'
import App from './App.vue'
import { detectLanguage } from '../i18n/detect'
import { loadLanguage } from '../i18n/load'
import { defaultPreferredLanguages, defaultStorage } from './composables/browser'
import { readPreferences } from './composables/usePreferences'

// Marks for the start-up benchmark (the shell reads them when asked to): here every
// bundled module has been evaluated.
globalThis.performance?.mark?.('tarnly:script-start')

// Only the start language's texts are fetched before the first paint; others on demand.
const { language } = readPreferences(defaultStorage(), () => detectLanguage(defaultPreferredLanguages()))
await loadLanguage(language)
globalThis.performance?.mark?.('tarnly:language-loaded')

const app = createApp(App)
app.mount('#app')
globalThis.performance?.mark?.('tarnly:mounted')
globalThis.requestAnimationFrame?.(() => globalThis.performance?.mark?.('tarnly:first-rendered'))
// A reload or navigation never unmounts by itself; the tear-down must still release what
// the shell holds for the page (a pending update offer) and drop the key handler.
globalThis.addEventListener?.('pagehide', () => app.unmount(), { once: true })
