import { expect, test, type Page } from '@playwright/test'
import { fileURLToPath } from 'node:url'
import { win } from '../support/fake-host'
import { host, openPage } from './open-page'

const SHOTS = fileURLToPath(new URL('../../screenshots/', import.meta.url))

const EDITOR = win('1A2B', 'Editor')
const PLAYER = win('5E6F', 'Music player')
const PLAYER_PATH = PLAYER.program_path
const english = JSON.stringify({ language: 'en', selectedId: '5E6F', opacity: 64 })
const standard = { windows: [EDITOR, PLAYER], hidden: [], preferences: english }

const status = (page: Page) => page.locator('.status-bar .status-text')
const statusBar = (page: Page) => page.locator('.status-bar')
const rows = (page: Page) => page.locator('.rules-page .rule-row')

async function openRules(page: Page) {
  await page.locator('.module-tab', { hasText: 'Rules' }).click()
  await expect(page.locator('.page-panel.rules-page[role=tabpanel]')).toBeVisible()
}

test('a rule is made from the selected window’s program at the slider’s opacity', async ({ page }) => {
  await openPage(page, standard)
  await openRules(page)
  await expect(page.locator('.rules-empty')).toHaveText('No rules yet.')
  await page.locator('.rule-create-button').click()
  await expect(status(page)).toHaveText(/Rule saved for music\.exe\./)
  await expect(statusBar(page)).toHaveClass(/status-success/)
  const calls = await host.calls(page)
  expect(calls.filter((c) => c.command === 'set_program_rule').map((c) => c.args)).toEqual([
    { programPath: PLAYER_PATH, opacity: 64, topmost: null, clickThrough: null, opacityMode: 'fixed' },
  ])
  await expect(rows(page)).toHaveCount(1)
  await expect(rows(page).locator('.rule-path')).toHaveText(PLAYER_PATH)
  await expect(rows(page).getByRole('spinbutton', { name: 'Opacity' })).toHaveValue('64')
  await expect(rows(page).getByRole('checkbox', { name: 'Keep on top' })).not.toBeChecked()
})

test('on-top and opacity change the rule; a rule that would set nothing is not sent', async ({ page }) => {
  // Four round trips through the host after start-up: more than the default allows on a loaded machine.
  test.slow()
  await openPage(page, { ...standard, rules: [{ programPath: PLAYER_PATH, opacity: 80, topmost: null, clickThrough: null, opacityMode: 'fixed' }] })
  await openRules(page)
  await rows(page).locator('.rule-topmost').click()
  await expect.poll(async () => (await host.model(page)).rules).toEqual([
    { programPath: PLAYER_PATH, opacity: 80, topmost: true, clickThrough: null, opacityMode: 'fixed' },
  ])
  await rows(page).getByRole('spinbutton', { name: 'Opacity' }).fill('45')
  await page.keyboard.press('Enter')
  await expect.poll(async () => (await host.model(page)).rules[0]?.opacity).toBe(45)

  await rows(page).locator('.rule-topmost').click()
  await expect.poll(async () => (await host.model(page)).rules[0]?.topmost).toBe(null)
  const sent = async () => (await host.commands(page)).filter((c) => c === 'set_program_rule').length
  const before = await sent()
  await rows(page).locator('.rule-opacity-toggle').click()
  await expect(status(page)).toHaveText('A rule needs an opacity or keep on top.')
  await expect(statusBar(page)).toHaveClass(/status-error/)
  expect(await sent()).toBe(before)
  await expect(rows(page).getByRole('checkbox', { name: 'Opacity' })).toBeChecked()
})

test('removing a rule, and the host’s answer for a rule that is already gone', async ({ page }) => {
  await openPage(page, { ...standard, rules: [{ programPath: PLAYER_PATH, opacity: null, topmost: true, clickThrough: null, opacityMode: 'fixed' }] })
  await openRules(page)
  await host.failNext(page, 'remove_program_rule', '这个程序没有设置规则。', 'no_program_rule')
  await rows(page).locator('.rule-remove-button').click()
  await expect(status(page)).toHaveText('This program has no rule.')
  await rows(page).locator('.rule-remove-button').click()
  await expect(status(page)).toHaveText(/Rule removed for music\.exe\./)
  await expect(rows(page)).toHaveCount(0)
  await expect(page.locator('.rules-empty')).toBeVisible()
})

test('without a readable program the button is disabled and says why', async ({ page }) => {
  const nameless = win('9999', 'Nameless', { program_path: '' })
  await openPage(page, {
    windows: [nameless],
    hidden: [],
    preferences: JSON.stringify({ language: 'en', selectedId: '9999' }),
  })
  await openRules(page)
  await expect(page.locator('.rule-create-button')).toBeDisabled()
  await expect(page.locator('.rules-hint')).toHaveText('Select a window whose program can be read to make a rule.')
})

test('Arabic mirrors the view but paths read left to right; both themes', async ({ page }) => {
  const rules = [
    { programPath: PLAYER_PATH, opacity: 70, topmost: true, clickThrough: null, opacityMode: 'fixed' as const },
    { programPath: EDITOR.program_path, opacity: 55, topmost: null, clickThrough: null, opacityMode: 'fixed' as const },
  ]
  await openPage(page, { ...standard, rules, preferences: JSON.stringify({ language: 'ar', selectedId: '5E6F' }) })
  await page.locator('.module-tab', { hasText: 'القواعد' }).click()
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl')
  await expect(page.locator('.rules-page h2')).toHaveText('القواعد')
  await expect(rows(page).first().locator('.rule-remove-button')).toHaveText('حذف القاعدة')
  await expect(rows(page).first().locator('.rule-path')).toHaveCSS('direction', 'ltr')
  // The row's start is on the right: the program's name is right of its controls, or,
  // where the controls went below it, they start at the right edge too.
  const copy = (await rows(page).first().locator('.rule-copy').boundingBox())!
  const controls = (await rows(page).first().locator('.rule-controls').boundingBox())!
  const row = (await rows(page).first().boundingBox())!
  if (controls.y < copy.y + copy.height) expect(copy.x).toBeGreaterThan(controls.x)
  else expect(row.x + row.width - (controls.x + controls.width)).toBeLessThan(4)
  await page.screenshot({ path: `${SHOTS}rules-rtl-light.png` })

  await page.locator('.theme-button').click()
  await expect(page.locator('html')).toHaveClass(/dark/)
  await expect(rows(page).first().locator('.rule-name')).toHaveCSS('color', 'rgb(231, 236, 250)')
  await page.screenshot({ path: `${SHOTS}rules-rtl-dark.png` })
})

test('a rule’s opacity mode is chosen from its list; a rule with only a mode is kept', async ({ page }) => {
  await openPage(page, {
    ...standard,
    rules: [{ programPath: PLAYER_PATH, opacity: null, topmost: true, clickThrough: null, opacityMode: 'fixed' }],
  })
  await openRules(page)
  await expect(rows(page).getByRole('combobox', { name: 'How opacity shows' })).toHaveCount(1)
  for (const [label, mode] of [
    ['Opaque while active', 'active'],
    ['Opaque under the pointer', 'pointer'],
  ] as const) {
    await rows(page).locator('.rule-opacity-mode').click()
    await page.getByRole('option', { name: label }).click()
    await expect.poll(async () => (await host.model(page)).rules[0]?.opacityMode).toBe(mode)
  }
  // Without on-top, the mode alone still asks something of the program's windows.
  await rows(page).locator('.rule-topmost').click()
  await expect.poll(async () => (await host.model(page)).rules).toEqual([
    { programPath: PLAYER_PATH, opacity: null, topmost: null, clickThrough: null, opacityMode: 'pointer' },
  ])
})
