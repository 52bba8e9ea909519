import { expect, test, type Page } from '@playwright/test'
import { fileURLToPath } from 'node:url'
import { win } from '../support/fake-host'
import { host, openPage } from './open-page'

const SHOTS = fileURLToPath(new URL('../../screenshots/', import.meta.url))

const EDITOR = win('1A2B', 'Editor — notes.txt')
const PLAYER = win('5E6F', 'Music player')
const CHAT = win('7A8B', 'Team chat')
// Two windows of one program.
const DOCS = 'c:\\program files\\docs\\docs.exe'
const DOC_A = win('2A00', 'Report', { program_path: DOCS })
const DOC_B = win('2B00', 'Budget', { program_path: DOCS })

const english = JSON.stringify({ language: 'en' })
const standard = { windows: [EDITOR, PLAYER, DOC_A, DOC_B], hidden: [CHAT], preferences: english }

const status = (page: Page) => page.locator('.status-text')
const setting = (page: Page, slot: 'hide' | 'show') => page.locator(`.hotkey-${slot}`)

async function shortcutsTab(page: Page) {
  await page.locator('.module-tab').nth(1).click()
  await expect(page.locator('.page-panel.shortcut-page')).toBeVisible()
}

async function choose(page: Page, title: string) {
  await page.locator('.shortcut-target-card .window-select').click()
  await page.locator('.window-select-popper .window-option:visible', { hasText: title }).click()
}

async function record(page: Page, slot: 'hide' | 'show', keys: string) {
  await setting(page, slot).locator('.hotkey-record-button').click()
  await expect(setting(page, slot).locator('.hotkey-record-button')).toHaveText('Press a key combo…')
  await page.keyboard.press(keys)
}

test('record and save a window binding; its press hides that window without touching the lists', async ({ page }) => {
  await openPage(page, standard)
  await shortcutsTab(page)
  await expect(page.locator('.shortcut-target-copy p')).toHaveText(EDITOR.title)
  await expect(page.locator('.hotkey-target .hotkey-program-name')).toHaveText('editor.exe')
  await expect(page.locator('.hotkey-target .hotkey-window-title')).toHaveText(EDITOR.title)
  await expect(page.locator('.hotkey-target .hotkey-detail')).toHaveText(EDITOR.program_path)
  await expect(page.locator('.hotkey-label')).toHaveText(['Hide target', 'Show target'])
  await expect(setting(page, 'hide').locator('.hotkey-control')).toContainText('Not set')

  await record(page, 'hide', 'Control+Alt+KeyH')
  await expect(setting(page, 'hide').locator('code')).toHaveText('Ctrl+Alt+H')
  await expect(status(page)).toHaveText('Ctrl+Alt+H recorded. Select “Save and enable” to apply it.')
  // A refusal keeps recording; Escape then leaves the old text.
  await record(page, 'show', 'Control+Numpad1')
  await expect(status(page)).toHaveText('Use a letter, number, F1–F24, or Space')
  await page.keyboard.press('Alt+F4')
  await expect(status(page)).toHaveText('Alt+F4 closes windows in Windows. Choose another shortcut.')
  await page.keyboard.press('Escape')
  await expect(status(page)).toHaveText('Shortcut recording canceled')
  await expect(setting(page, 'show').locator('.hotkey-control')).toContainText('Not set')
  // Space on the focused record button is recorded, and its release starts nothing again.
  await record(page, 'show', 'Shift+Space')
  await expect(setting(page, 'show').locator('code')).toHaveText('Shift+Space')
  await expect(setting(page, 'show').locator('.hotkey-record-button')).toHaveText('Record shortcut')
  await expect(status(page)).toHaveText('Shift+Space recorded. Select “Save and enable” to apply it.')
  await record(page, 'show', 'Shift+Control+KeyS')
  await expect(setting(page, 'show').locator('code')).toHaveText('Ctrl+Shift+S')

  await page.locator('.hotkey-save-button').click()
  await expect(status(page)).toHaveText('Shortcuts saved and enabled for “editor.exe — Editor — notes.txt”')
  await expect(page.locator('.status-bar')).toHaveClass(/status-success/)
  expect((await host.model(page)).registered).toEqual(['Ctrl+Alt+H', 'Ctrl+Shift+S'])
  await expect(page.locator('.profile-list-title')).toHaveText('Bound programs')
  const row = page.locator('.profile-row')
  await expect(row.locator('.profile-name')).toHaveText('editor.exe — Editor — notes.txt')
  await expect(row.locator('.profile-detail')).toHaveText('Selected window only · Hide: Ctrl+Alt+H\u3000Show: Ctrl+Shift+S')
  await expect.poll(() => host.bindings(page)).toEqual([
    {
      programPath: EDITOR.program_path,
      programName: 'editor.exe',
      scope: 'window',
      windowTitle: EDITOR.title,
      hideShortcut: 'Ctrl+Alt+H',
      showShortcut: 'Ctrl+Shift+S',
    },
  ])
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur())
  await page.mouse.move(0, 0)
  await page.screenshot({ path: `${SHOTS}shortcuts.png`, animations: 'disabled' })

  const before = (await host.calls(page)).length
  await host.emit(page, 'global-shortcut', { shortcut: 'Ctrl+Alt+H', state: 'Released' })
  await host.emit(page, 'global-shortcut', { shortcut: 'Ctrl+Alt+H', state: 'Pressed' })
  await expect.poll(async () => (await host.calls(page)).slice(before)).toEqual([
    { command: 'hide_window', args: { id: '1A2B' } },
  ])
  expect((await host.model(page)).hidden.map((w) => w.id)).toEqual(['7A8B', '1A2B'])
  await expect(page.locator('.nav-count')).toHaveText('1')
  await expect(status(page)).toHaveText('Shortcuts saved and enabled for “editor.exe — Editor — notes.txt”')

  // The other scope has no binding yet.
  await page.locator('.hotkey-scope .el-radio-button', { hasText: 'All program windows' }).click()
  await expect(page.locator('.hotkey-label')).toHaveText(['Hide program', 'Show program'])
  await expect(page.locator('.hotkey-control code')).toHaveCount(0)
})

test('one shortcut turns click-through off for every window, also after a reload', async ({ page }) => {
  await openPage(page, { ...standard, clickThrough: ['5E6F'] })
  await shortcutsTab(page)
  const card = page.locator('.click-through-hotkey-card')
  await expect(card.locator('h3')).toHaveText('Click-through off for every window')
  await expect(card.locator('.hotkey-control')).toContainText('Not set')
  await card.locator('.hotkey-record-button').click()
  await expect(card.locator('.hotkey-record-button')).toHaveText('Press a key combo…')
  await page.keyboard.press('Control+Alt+KeyO')
  await expect(card.locator('code')).toHaveText('Ctrl+Alt+O')
  await card.locator('.click-through-hotkey-save').click()
  await expect(status(page)).toHaveText('Ctrl+Alt+O now turns click-through off for every window')
  expect((await host.model(page)).actions['Ctrl+Alt+O']).toEqual({ action: 'clear_click_through' })

  // The shell runs the action on its own; a press it could not run is the page's to run.
  const before = (await host.calls(page)).length
  await host.emit(page, 'global-shortcut', { shortcut: 'Ctrl+Alt+O', state: 'Pressed' })
  await expect.poll(async () => (await host.calls(page)).slice(before)).toEqual([
    { command: 'clear_click_through', args: undefined },
  ])
  expect((await host.model(page)).clickThrough).toEqual([])

  await page.reload()
  await shortcutsTab(page)
  await expect(card.locator('code')).toHaveText('Ctrl+Alt+O')
  await expect.poll(async () => (await host.model(page)).actions['Ctrl+Alt+O']).toEqual({
    action: 'clear_click_through',
  })
  await card.locator('.click-through-hotkey-remove').click()
  await expect(status(page)).toHaveText('The click-through shortcut was removed')
  await expect(card.locator('.hotkey-control')).toContainText('Not set')
  expect((await host.model(page)).registered).toEqual([])
})

test('a program binding acts on every window of the program; a refused save keeps it', async ({ page }) => {
  const bindings = JSON.stringify([
    { programPath: DOCS, programName: 'docs.exe', scope: 'program', windowTitle: '', hideShortcut: 'Alt+H', showShortcut: 'Alt+S' },
  ])
  await openPage(page, { ...standard, bindings, taken: ['Ctrl+Alt+T'] })
  expect((await host.model(page)).registered).toEqual(['Alt+H', 'Alt+S'])
  await shortcutsTab(page)
  await choose(page, 'Budget')
  await page.locator('.hotkey-scope .el-radio-button', { hasText: 'All program windows' }).click()
  await expect(setting(page, 'show').locator('code')).toHaveText('Alt+S')

  await record(page, 'show', 'Control+Alt+KeyT')
  await page.locator('.hotkey-save-button').click()
  await expect(status(page)).toHaveText(
    'Could not register shortcut: the combination Ctrl+Alt+T is already taken by another program',
  )
  await expect(page.locator('.status-bar')).toHaveClass(/status-error/)
  expect((await host.model(page)).registered.sort()).toEqual(['Alt+H', 'Alt+S'])
  await expect(page.locator('.profile-detail')).toHaveText('All program windows · Hide: Alt+H\u3000Show: Alt+S')

  const before = (await host.calls(page)).length
  await host.emit(page, 'global-shortcut', { shortcut: 'Alt+H', state: 'Pressed' })
  await expect.poll(async () => (await host.model(page)).hidden.map((w) => w.id)).toEqual(['7A8B', '2A00', '2B00'])
  await host.emit(page, 'global-shortcut', { shortcut: 'Alt+S', state: 'Pressed' })
  await expect.poll(async () => (await host.calls(page)).slice(before)).toEqual([
    { command: 'hide_program_windows', args: { programPath: DOCS } },
    { command: 'show_program_windows', args: { programPath: DOCS } },
  ])
  await expect(page.locator('.nav-count')).toHaveText('1')

  await page.locator('.profile-remove').click()
  await expect(status(page)).toHaveText('Shortcuts removed for “docs.exe”')
  await expect(page.locator('.profile-row')).toHaveCount(0)
  await expect(page.locator('.hotkey-control code')).toHaveCount(0)
  expect((await host.model(page)).registered).toEqual([])
  await expect.poll(() => host.bindings(page)).toEqual([])
})

test('start-up registration failures share one status line and the bindings stay listed', async ({ page }) => {
  const bindings = JSON.stringify([
    { programPath: EDITOR.program_path, programName: 'editor.exe', scope: 'window', windowTitle: 'Closed doc', hideShortcut: 'Ctrl+1' },
    { programPath: DOCS, programName: '', scope: 'Program', hideShortcut: 'Ctrl+2', showShortcut: 'Ctrl+3' },
    { programPath: CHAT.program_path, programName: 'chat.exe', scope: 'window', windowTitle: 'Team chat', showShortcut: 'Ctrl+4' },
    { programPath: '', hideShortcut: 'Ctrl+5' },
  ])
  await openPage(page, { ...standard, bindings, taken: ['Ctrl+3'] })
  await expect(status(page)).toHaveText(
    'Some shortcuts could not be enabled: editor.exe — Closed doc: Error: Window “Closed doc” was not found. ' +
      'Open it and refresh the list.; docs.exe: the combination Ctrl+3 is already taken by another program',
  )
  await expect(page.locator('.status-bar')).toHaveClass(/status-error/)
  // The hidden chat window was found; the half-registered docs binding was undone.
  expect((await host.model(page)).registered).toEqual(['Ctrl+4'])
  await shortcutsTab(page)
  await expect(page.locator('.profile-name')).toHaveText(['editor.exe — Closed doc', 'docs.exe', 'chat.exe — Team chat'])
  // Nothing was written back at load.
  expect((await host.bindings(page)).length).toBe(4)
})

test('without a readable program path the card says so and Save is absent', async ({ page }) => {
  await openPage(page, { ...standard, windows: [win('9F', 'Locked', { program_path: '' })] })
  await shortcutsTab(page)
  await expect(page.locator('.hotkey-empty')).toHaveText('Select a window with a readable program path to configure shortcuts.')
  await expect(page.locator('.hotkey-save-button')).toHaveCount(0)
})

test('narrow and right-to-left: fields stack and shortcut texts read left to right', async ({ page }) => {
  await page.setViewportSize({ width: 700, height: 690 })
  await openPage(page, { ...standard, preferences: JSON.stringify({ language: 'ar' }) })
  await shortcutsTab(page)
  const [hide, show] = await page.locator('.hotkey-setting').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()))
  expect(show.y).toBeGreaterThan(hide.y + hide.height - 1)
  expect(Math.abs(show.x - hide.x)).toBeLessThan(1)
  await expect(page.locator('.hotkey-target .hotkey-detail')).toHaveCSS('direction', 'ltr')
  await expect(page.locator('.hotkey-target .hotkey-detail')).toHaveCSS('text-align', 'left')
})

test('dark mode changes only colours on the shortcuts and update views', async ({ page }) => {
  const bindings = JSON.stringify([
    { programPath: DOCS, programName: 'docs.exe', scope: 'program', windowTitle: '', hideShortcut: 'Alt+H', showShortcut: 'Alt+S' },
  ])
  await openPage(page, { ...standard, bindings })
  const boxes = (selectors: string[]) =>
    page.evaluate(
      (list) =>
        list.map((s) => {
          const r = document.querySelector(s)!.getBoundingClientRect()
          return [s, r.x, r.y, r.width, r.height]
        }),
      selectors,
    )
  const views = [
    { tab: 1, parts: ['.shortcut-target-card', '.hotkey-card', '.hotkey-grid', '.hotkey-actions', '.profile-list'] },
    { tab: 4, parts: ['.update-card-top', '.update-status-panel', '.update-actions'] },
  ]
  for (const { tab, parts } of views) {
    await page.locator('.module-tab').nth(tab).click()
    // The view is a chunk of its own: measured once it is there.
    for (const part of parts) await expect(page.locator(part).first()).toBeVisible()
    await page.emulateMedia({ colorScheme: 'light' })
    await expect(page.locator('html')).not.toHaveClass(/dark/)
    const light = await boxes(parts)
    await page.emulateMedia({ colorScheme: 'dark' })
    await expect(page.locator('html')).toHaveClass(/dark/)
    expect(await boxes(parts)).toEqual(light)
    await page.mouse.move(0, 0)
    await page.screenshot({ path: `${SHOTS}${tab === 1 ? 'shortcuts' : 'updates'}-dark.png`, animations: 'disabled' })
  }
})
