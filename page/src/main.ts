import './kit'
import '../styles/index.css'
import { createApp } from 'vue'
import App from './App.vue'

const app = createApp(App)
app.mount('#app')
// A reload or navigation never unmounts by itself; the tear-down must still release what
// the shell holds for the page (a pending update offer) and drop the key handler.
globalThis.addEventListener?.('pagehide', () => app.unmount(), { once: true })
