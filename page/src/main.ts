import './kit'
import '../styles/index.css'
import { createApp } from 'vue'
import App from './App.vue'
import { detectLanguage } from '../i18n/detect'
import { loadLanguage } from '../i18n/load'
import { defaultPreferredLanguages, defaultStorage } from './composables/browser'
import { readPreferences } from './composables/usePreferences'

// Only the start language's texts are fetched before the first paint; others on demand.
const { language } = readPreferences(defaultStorage(), () => detectLanguage(defaultPreferredLanguages()))
await loadLanguage(language)

const app = createApp(App)
app.mount('#app')
// A reload or navigation never unmounts by itself; the tear-down must still release what
// the shell holds for the page (a pending update offer) and drop the key handler.
globalThis.addEventListener?.('pagehide', () => app.unmount(), { once: true })
