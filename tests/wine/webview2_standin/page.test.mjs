// The real tarnly.exe showing its real page in Chromium through the WebView2 stand-in,
// under Wine: the page lists Wine windows with their programs, its actions change them as
// Win32 sees them, and quitting puts everything back.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { after, before, test } from 'node:test'

import { waitFor, World } from './world.mjs'

const first = 'Standin target one'
const second = 'Standin target two'
const world = new World('page')
let page

before(async () => {
  await world.target(first)
  await world.target(second)
  page = await world.startApp()
  if ((await page.evaluate(() => document.documentElement.lang)) !== 'en') {
    await page.locator('.language-select .el-select__wrapper').click()
    await page.locator('.el-select-dropdown__item', { hasText: /^\s*English\s*$/ }).click()
    await waitFor(() => page.evaluate(() => document.documentElement.lang === 'en'), 'the page in English')
  }
})
after(() => world.close())

const status = () => page.locator('.status-text').textContent().then((text) => text.trim())
const waitStatus = (expected) => waitFor(async () => (await status()) === expected, `the status ${expected}`)

async function chooseWindow(title) {
  await page.locator('.window-select .el-select__wrapper').click()
  await page.locator('.window-select-popper .window-option', { hasText: title }).click()
  await waitFor(async () => (await page.locator('.window-meta .meta-title').textContent()).trim() === title,
    `${title} chosen`)
}

test('every call of the app reaches the stand-in on its UI thread', () => {
  const calls = world.calls()
  assert.ok(calls.some((line) => line.includes('ICoreWebView2.Navigate https://')), calls.join('\n'))
  assert.deepEqual(world.offUiThread(), [])
})

test('the window list shows the Wine windows, and the program path of the chosen one', async () => {
  await page.locator('.window-select .el-select__wrapper').click()
  const titles = await waitFor(async () => {
    const shown = await page.locator('.window-select-popper .window-option-title').allTextContents()
    return shown.map((text) => text.trim()).includes(second) && shown.map((text) => text.trim())
  }, 'the targets in the window list')
  assert.ok(titles.includes(first), titles.join(', '))
  await page.keyboard.press('Escape')
  await chooseWindow(first)
  await page.locator('.module-nav .module-tab').nth(1).click()
  const shown = (await page.locator('.hotkey-detail').textContent()).trim()
  assert.equal(shown.toLowerCase(), world.window(first).path.toLowerCase())
  await page.locator('.module-nav .module-tab').nth(0).click()
})

test('opacity, keep on top, hide and show act on the Wine window', async () => {
  await chooseWindow(first)
  await page.locator('.preset-row .preset', { hasText: '55%' }).click()
  await page.locator('.action-row .apply-button').click()
  await waitStatus('Opacity set to 55%')
  const faded = world.window(first)
  assert.equal(faded.layered, true)
  assert.ok(Math.abs(faded.alpha - 0.55 * 255) <= 2, `alpha ${faded.alpha}`)

  await page.locator('.action-row .utility-button:not(.hide-button)', { hasText: 'Keep on top' }).click()
  await waitStatus('Window is now on top')
  assert.equal(world.window(first).topmost, true)
  assert.equal(world.window(second).topmost, false)

  await page.locator('.action-row .hide-button').click()
  await waitStatus(`“${first}” is hidden. Restore it below.`)
  assert.equal(world.window(first).visible, false)
  await page.locator('.module-nav .module-tab').nth(2).click()
  await page.locator('.hidden-window-row .hidden-restore-button').click()
  await waitStatus(`“${first}” has been restored`)
  assert.equal(world.window(first).visible, true)
  await page.locator('.module-nav .module-tab').nth(0).click()
})

test('a navigation away from the app is offered to the app, which refuses it', async () => {
  const before = page.url()
  const refusals = () =>
    world.calls().filter((line) => line.includes('NavigationStartingEventArgs.put_Cancel 1')).length
  const earlier = refusals()
  await page.evaluate(() => {
    location.href = 'https://elsewhere.invalid/'
  })
  await waitFor(() => refusals() > earlier, 'the app to cancel the navigation')
  assert.ok(world.calls().some((line) => line.includes('ICoreWebView2.add_NavigationStarting')))
  assert.equal(page.url(), before)
  await page.locator('.module-nav').waitFor()
})

test('a hotkey bound in the page hides and shows the Wine window, and the page hears of it', async () => {
  await page.locator('.module-nav .module-tab').nth(1).click()
  await page.locator('.shortcut-target-card .window-select .el-select__wrapper').click()
  await page.locator('.window-select-popper:visible .window-option', { hasText: second }).click()
  await page.locator('.hotkey-scope .el-radio-button', { has: page.locator('input[value="window"]') }).click()
  const slots = [
    ['hide', 'Control+Alt+KeyU', 'Ctrl+Alt+U'],
    ['show', 'Control+Alt+KeyI', 'Ctrl+Alt+I'],
  ]
  for (const [slot, keys, shown] of slots) {
    await page.locator(`.hotkey-${slot} .hotkey-record-button`).click()
    await page.locator(`.hotkey-${slot} .recording`).waitFor()
    await page.keyboard.press(keys)
    const recorded = async () => (await page.locator(`.hotkey-${slot} code`).textContent()).trim() === shown
    await waitFor(recorded, `${shown} recorded`)
  }
  await page.locator('.hotkey-save-button').click()
  await page.locator('.status-bar.status-success').waitFor()

  // The app's events as the page hears them (through ExecuteScript).
  await page.evaluate(() => {
    window.heardShortcuts = []
    window.tarnly.listen('global-shortcut', (payload) => window.heardShortcuts.push(payload))
  })
  const heard = () => page.evaluate(() => window.heardShortcuts.filter((event) => event.state === 'Pressed'))
  // Pressed at the X display, where Wine's global hotkeys listen.
  for (const [keys, visible, count] of [['ctrl+alt+u', false, 1], ['ctrl+alt+i', true, 2]]) {
    execFileSync('xdotool', ['key', keys])
    await waitFor(() => world.window(second).visible === visible, `${keys} to make the window visible: ${visible}`)
    const events = await waitFor(async () => (await heard()).length === count && heard(), `${keys} heard by the page`)
    assert.equal(events[count - 1].ran, true, JSON.stringify(events))
  }
  assert.ok(world.calls().some((line) => line.includes('ICoreWebView2.ExecuteScript')))
  await page.locator('.module-nav .module-tab').nth(0).click()
})

test('closed to the tray, the window comes back with its page on a tray click', async () => {
  world.main('close')
  await waitFor(() => !world.main().visible, 'the window hidden to the tray')
  const before = world.calls().length
  assert.ok(world.trayClick())
  await waitFor(() => world.main().visible, 'the window shown')
  const since = () => world.calls().slice(before)
  await waitFor(() => since().some((line) => line.includes('put_IsVisible 1')), 'the page shown with it')
  assert.ok(since().some((line) => line.includes('ICoreWebView2Controller.MoveFocus')), since().join('\n'))
  // The same page, still talking to the app.
  await chooseWindow(second)
  await chooseWindow(first)
})

test('quitting puts every change back before the app ends', async () => {
  await chooseWindow(second)
  await page.locator('.preset-row .preset', { hasText: '55%' }).click()
  await page.locator('.action-row .apply-button').click()
  await waitStatus('Opacity set to 55%')
  await page.locator('.action-row .hide-button').click()
  await waitStatus(`“${second}” is hidden. Restore it below.`)
  assert.equal(world.window(second).visible, false)

  assert.equal(world.quit(), true)
  assert.equal(await world.appExit, 0)
  for (const title of [first, second]) {
    const state = world.window(title)
    assert.equal(state.visible, true, title)
    assert.equal(state.topmost, false, title)
    assert.equal(state.alpha, 255, title)
  }
  const calls = world.calls()
  assert.ok(calls.some((line) => line.includes('ICoreWebView2Controller.Close')), 'the web view is closed')
  assert.deepEqual(world.faults(), [])
  // The relay's reader ended before the app could free the loader (it would wake in
  // unloaded code otherwise).
  assert.ok(calls.some((line) => line.includes('relay closed, its reader ended')), calls.slice(-10).join('\n'))
})
