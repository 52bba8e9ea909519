// The browser behind the test-only WebView2 loader: Debian's Chromium (headless, driven
// by Playwright over its pipe) and a loopback TCP port the loader connects to. Lines on
// that connection are space-separated fields, the first a verb, the others base64 ("="
// for an empty one), except ids, counts and flags.
//
//   loader → relay: filter URI · script ID JS · navigate URI · exec ID JS · post-string TEXT
//                   post-json JSON · reload · bounds W H · visible 0|1 · focus · close
//                   navigation-answer ID allow|cancel · resource-answer ID none|STATUS REASON HEADERS BODY
//   relay → loader: resource ID URI METHOD · navigating ID URI USER · message SOURCE JSON [TEXT]
//                   scripted ID SCRIPT_ID · executed ID JSON · process-failed KIND
//
// The page's requests matching a filter are answered by the app's handler, its
// navigations of the top document are offered to the app first, and `chrome.webview`
// carries messages both ways. With TARNLY_STANDIN_CDP_PORT set, the browser also listens
// for DevTools on that loopback port, so a test can drive the page.
//
// usage: node relay.mjs PORT_FILE   (the relay's port is written there once it listens)
import { createRequire } from 'node:module'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'

const require = createRequire(new URL('../../../page/package.json', import.meta.url))
const { chromium } = require('playwright-core')

const portFile = process.argv[2]
const cdpPort = process.env.TARNLY_STANDIN_CDP_PORT
const encode = (text) => (text === '' ? '=' : Buffer.from(text, 'utf8').toString('base64'))
const decode = (field) => Buffer.from(field ?? '', 'base64').toString('utf8')
const log = (...args) => console.error('relay:', ...args)

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnly-standin-browser-'))
const args = ['--no-first-run', '--disable-gpu']
if (cdpPort) args.push(`--remote-debugging-port=${cdpPort}`, '--remote-debugging-address=127.0.0.1')
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.TARNLY_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
  viewport: { width: 1000, height: 700 },
})
const page = context.pages()[0] ?? (await context.newPage())
const cdp = await context.newCDPSession(page)
// Scripts for new documents take effect only with the page domain on.
await cdp.send('Page.enable')

// The one loader connected now (the app has one web view).
let peer = null

// The runtime's side of `chrome.webview`, in every document before its own scripts.
await context.exposeBinding('__tarnlyStandinPost', (source, json, isString, text) => {
  if (!peer || source.frame !== page.mainFrame()) return
  peer.send('message', [encode(source.frame.url()), encode(json), ...(isString ? [encode(text)] : [])])
})
await context.addInitScript(() => {
  const target = new EventTarget()
  const webview = {
    postMessage(message) {
      const isString = typeof message === 'string'
      window.__tarnlyStandinPost(JSON.stringify(message), isString, isString ? message : '')
    },
    addEventListener: (type, listener, options) => target.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => target.removeEventListener(type, listener, options),
  }
  window.chrome = Object.assign(window.chrome ?? {}, { webview })
  Object.defineProperty(window, '__tarnlyStandinDeliver', {
    value: (data) => target.dispatchEvent(new MessageEvent('message', { data })),
  })
})

page.on('crash', () => peer?.send('process-failed', ['1']))
// The page's own complaints go to the test's log.
page.on('console', (message) => {
  if (message.type() === 'error' || message.type() === 'warning') log(`page ${message.type()}:`, message.text())
})
page.on('pageerror', (error) => log('page error:', error.message))

// A WebView2 filter: `*` matches any run of characters.
const filterPattern = (uri) =>
  new RegExp('^' + uri.split('*').map((part) => part.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*') + '$')

await context.route('**/*', async (route, request) => {
  const connection = peer
  const url = request.url()
  if (!connection) return route.continue()
  try {
    if (request.isNavigationRequest() && request.frame() === page.mainFrame()) {
      const [answer] = await connection.ask('navigating', [encode(url), '0'])
      if (answer !== 'allow') return route.abort('aborted')
    }
    if (connection.filters.some((filter) => filter.test(url))) {
      const answer = await connection.ask('resource', [encode(url), encode(request.method())])
      if (answer[0] !== 'none') {
        const headers = {}
        for (const line of decode(answer[2]).split(/\r?\n/)) {
          const colon = line.indexOf(':')
          if (colon > 0) headers[line.slice(0, colon).trim()] = line.slice(colon + 1).trim()
        }
        return route.fulfill({ status: Number(answer[0]), headers, body: Buffer.from(answer[3] ?? '', 'base64') })
      }
    }
    return route.continue()
  } catch (error) {
    log('request', url, error.message)
    return route.abort('failed').catch(() => {})
  }
})

class Peer {
  constructor(socket) {
    this.socket = socket
    this.filters = []
    this.scripts = []
    this.waiting = new Map()
    this.last = 0
    // In the order sent (a script registered before a navigation is there for it); the
    // answers go at once, as a request may wait for them.
    this.queue = Promise.resolve()
    let buffer = ''
    socket.setEncoding('utf8')
    socket.on('data', (chunk) => {
      buffer += chunk
      for (let end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
        const line = buffer.slice(0, end)
        buffer = buffer.slice(end + 1)
        const fields = line.split(' ').filter((field) => field !== '')
        if (fields[0] === 'navigation-answer' || fields[0] === 'resource-answer') {
          this.answered(fields[1], fields.slice(2))
        } else {
          this.queue = this.queue.then(() => this.heard(fields)).catch((error) => log(line.slice(0, 40), error.message))
        }
      }
    })
    socket.on('close', () => this.gone())
    socket.on('error', () => this.gone())
  }

  send(verb, fields = []) {
    if (!this.socket.destroyed) this.socket.write([verb, ...fields].join(' ') + '\n')
  }

  // A question to the loader's UI thread; resolves with the answer's fields after the id.
  ask(verb, fields) {
    const id = String(++this.last)
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject })
      this.send(verb, [id, ...fields])
    })
  }

  gone() {
    if (peer === this) peer = null
    for (const { reject } of this.waiting.values()) reject(new Error('the loader is gone'))
    this.waiting.clear()
  }

  answered(id, fields) {
    const waiter = this.waiting.get(id)
    this.waiting.delete(id)
    waiter?.resolve(fields)
  }

  async heard([verb, ...fields]) {
    switch (verb) {
      case 'filter':
        this.filters.push(filterPattern(decode(fields[0])))
        break
      case 'script': {
        // Through DevTools rather than Playwright, so that a closed view's scripts can go.
        const [id, script] = fields
        const { identifier } = await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: decode(script) })
        this.scripts.push(identifier)
        this.send('scripted', [id, encode(identifier)])
        break
      }
      case 'navigate':
        page.goto(decode(fields[0])).catch((error) => log('navigate', error.message))
        break
      case 'reload':
        page.reload().catch((error) => log('reload', error.message))
        break
      case 'exec': {
        const [id, script] = fields
        const result = await cdp
          .send('Runtime.evaluate', { expression: decode(script), returnByValue: true })
          .catch(() => null)
        this.send('executed', [id, encode(JSON.stringify(result?.result?.value ?? null))])
        break
      }
      case 'post-string':
        await page.evaluate((data) => window.__tarnlyStandinDeliver?.(data), decode(fields[0])).catch(() => {})
        break
      case 'post-json':
        await page
          .evaluate((json) => window.__tarnlyStandinDeliver?.(JSON.parse(json)), decode(fields[0]))
          .catch(() => {})
        break
      case 'bounds': {
        const [width, height] = fields.map(Number)
        if (width > 0 && height > 0) await page.setViewportSize({ width, height }).catch(() => {})
        break
      }
      case 'close':
        // The view is gone, the connection stays: a new view of the app starts afresh.
        this.filters = []
        for (const identifier of this.scripts.splice(0)) {
          await cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier }).catch(() => {})
        }
        await page.goto('about:blank').catch(() => {})
        break
      default:
        // visible, focus: nothing a headless page shows
        break
    }
  }
}

const server = net.createServer((socket) => {
  peer?.gone()
  peer = new Peer(socket)
})
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile + '.part', String(server.address().port))
  fs.renameSync(portFile + '.part', portFile)
  log('listening on', server.address().port, cdpPort ? `DevTools on ${cdpPort}` : '')
})

const stop = async () => {
  server.close()
  await context.close().catch(() => {})
  fs.rmSync(profile, { recursive: true, force: true })
  process.exit(0)
}
process.on('SIGTERM', stop)
process.on('SIGINT', stop)
