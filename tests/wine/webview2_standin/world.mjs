// One Wine world for the stand-in's tests (run inside own_world.sh): target windows, the
// relay with its Chromium, the real tarnly.exe beside the stand-in loader, the page
// reached over DevTools, and the Win32 side read by the probe. Everything started here is
// stopped by PID in close().
import { createRequire } from 'node:module'
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import path from 'node:path'

// WebView2Loader.dll's exports: no thread affinity, unlike the interfaces' methods.
const freeFunctions = new Set(['GetAvailableCoreWebView2BrowserVersionString', 'CompareBrowserVersions'])

const require = createRequire(new URL('../../../page/package.json', import.meta.url))
const { chromium } = require('playwright-core')

export const wine = '/usr/lib/wine/wine64'
const here = path.dirname(new URL(import.meta.url).pathname)
const appFolder = process.env.TARNLY_STANDIN_APP
const probe = process.env.TARNLY_STANDIN_PROBE
const target = process.env.TARNLY_WINE_TARGET
const records = process.env.TARNLY_STANDIN_RECORD_DIR

// Waits until `done` answers something truthy; the limit only bounds a hung run.
export async function waitFor(done, what, limit = 90_000) {
  const end = Date.now() + limit
  let last
  for (;;) {
    try {
      last = await done()
      if (last) return last
    } catch (error) {
      last = error.message
    }
    if (Date.now() > end) throw new Error(`waited in vain for ${what} (last: ${JSON.stringify(last)})`)
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
}

const freePort = () =>
  new Promise((resolve) => {
    const server = net.createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })

export const windowsPath = (file) => 'Z:' + file.replaceAll('/', '\\')

export class World {
  constructor(name) {
    this.name = name
    this.children = []
    fs.mkdirSync(records, { recursive: true })
    this.record = path.join(records, `${name}.txt`)
    fs.rmSync(this.record, { force: true })
    // Wine and Chromium leave processes of their own (the desktop, services, the crash
    // handler) that would hold a pipe of the test runner open: their output goes to a file.
    this.logPath = path.join(records, `${name}.log`)
    this.log = fs.openSync(this.logPath, 'w')
    console.error(`${name}: the programs' output is in ${this.logPath}`)
  }

  spawn(program, args, env = {}, options = {}) {
    const stdio = ['ignore', this.log, this.log]
    const child = spawn(program, args, { env: { ...process.env, ...env }, stdio, ...options })
    this.children.push(child)
    return child
  }

  // One answer of the probe (see probe.cpp). Its output goes through a file: a Wine
  // process it starts (the desktop, services) may live on holding a pipe open.
  probe(...args) {
    const answer = path.join(records, `${this.name}.probe`)
    const fd = fs.openSync(answer, 'w')
    try {
      execFileSync(wine, [probe, ...args], { stdio: ['ignore', fd, this.log] })
    } finally {
      fs.closeSync(fd)
    }
    return JSON.parse(fs.readFileSync(answer, 'utf8').trim().split('\n').pop())
  }

  // The state of a top-level window as Win32 sees it.
  window(title) {
    return this.probe('window', title)
  }

  async target(title) {
    this.spawn(wine, [target, `title:${title}`])
    return waitFor(() => {
      const state = this.window(title)
      return state.found && state.visible && state
    }, `the target window ${title}`)
  }

  // The relay and its browser, then the app (`program` in the app's folder) with the
  // stand-in's browser engine.
  async startApp(env = {}, program = 'tarnly.exe') {
    const portFile = path.join(records, `${this.name}.relay-port`)
    fs.rmSync(portFile, { force: true })
    this.cdpPort = await freePort()
    this.relay = this.spawn(process.execPath, [path.join(here, 'relay.mjs'), portFile], {
      TARNLY_STANDIN_CDP_PORT: String(this.cdpPort),
    })
    const relayPort = await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8'), 'the relay')
    this.app = this.spawn(wine, [path.join(appFolder, program)], {
      TARNLY_STANDIN_RELAY: relayPort,
      TARNLY_STANDIN_RECORD: windowsPath(this.record),
      ...env,
    }, { cwd: appFolder })
    this.appExit = new Promise((resolve) => this.app.on('exit', (code) => resolve(code)))
    this.browser = await chromium.connectOverCDP(`http://127.0.0.1:${this.cdpPort}`)
    const context = this.browser.contexts()[0]
    this.page = await waitFor(
      () => context.pages().find((page) => page.url().startsWith('https://')),
      'the app page in the browser',
    )
    await this.page.locator('.module-nav').waitFor({ timeout: 90_000 })
    // The bridge (the app's document-created script) is there: the page can talk to the app.
    await waitFor(() => this.page.evaluate(() => Boolean(window.tarnly)), 'the app bridge in the page')
    return this.page
  }

  // The app with the scripted engine (see runtime.hpp for the script's words).
  startScripted(script, env = {}) {
    this.app = this.spawn(wine, [path.join(appFolder, 'tarnly.exe')], {
      TARNLY_STANDIN_ENGINE: 'scripted',
      TARNLY_STANDIN_SCRIPT: script,
      TARNLY_STANDIN_RECORD: windowsPath(this.record),
      ...env,
    }, { cwd: appFolder })
    this.appExit = new Promise((resolve) => this.app.on('exit', (code) => resolve(code)))
  }

  // The app's message box titled "Tarnly": { found, text }; `dismiss` presses its OK.
  dialog(dismiss = false) {
    return this.probe(dismiss ? 'dismiss' : 'dialog')
  }

  // The app's main window: { found, visible, iconic, width, height }, after asking for
  // `action` (close, minimize, restore, move) if one is given.
  main(action = 'state') {
    return this.probe('main', action)
  }

  // What the main window shows in place of its page: { found, text, try_again };
  // `click` presses its "Try again".
  failure(click = false) {
    return click ? this.probe('failure', 'click') : this.probe('failure')
  }

  // A left click on the app's tray icon, passed on as the shell does.
  trayClick() {
    return this.probe('tray-click').found
  }

  calls() {
    return fs.existsSync(this.record) ? fs.readFileSync(this.record, 'utf8').split('\n').filter(Boolean) : []
  }

  // How many recorded calls are `name` (the call's first word, e.g. ICoreWebView2.Navigate).
  count(name) {
    return this.calls().filter((line) => line.split(' ')[2] === name).length
  }

  // The calls that break the runtime's threading rule: an interface method called off the
  // UI thread. The loader's free functions may be called from any thread.
  offUiThread() {
    return this.calls().filter((line) => {
      const [, thread, name] = line.split(' ')
      return thread !== 'ui' && !freeFunctions.has(name)
    })
  }

  // What the stand-in saw the app do against the runtime's documented order (e.g. a
  // navigation before its document-created script was registered).
  faults() {
    return this.calls().filter((line) => line.split(' ')[2] === 'fault:')
  }

  // Asks the app to quit as the installer does; true when its instance window took it.
  quit() {
    return this.probe('quit').found
  }

  async close() {
    await this.browser?.close().catch(() => {})
    for (const child of this.children.reverse()) {
      const ended = new Promise((resolve) => child.once('exit', resolve))
      if (child.exitCode === null && child.signalCode === null && child.kill('SIGTERM')) await ended
    }
    fs.closeSync(this.log)
  }
}
