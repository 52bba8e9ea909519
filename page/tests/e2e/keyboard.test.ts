import { expect, test, type Locator, type Page } from '@playwright/test'
import { host, openPage } from './open-page'
import { EDITOR, PLAYER, richScenario } from './a11y-scenario'

// The main tasks done from the keyboard alone: every step is a key press, and the page must
// not see a single pointer event.

/** Counts pointer and mouse events the page receives from now on. */
async function countPointerEvents(page: Page) {
  await page.addInitScript(() => {
    const seen = { count: 0 }
    Object.assign(window, { __pointerEvents: seen })
    for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'mousemove', 'pointermove'])
      window.addEventListener(type, () => seen.count++, true)
  })
}
const pointerEvents = (page: Page) =>
  page.evaluate(() => (window as unknown as { __pointerEvents: { count: number } }).__pointerEvents.count)

const isFocused = (target: Locator) => target.evaluate((el) => el === document.activeElement || el.contains(document.activeElement))

/** Presses `key` until `target` (or something inside it) has the focus; fails after a full round. */
async function focusWith(page: Page, target: Locator, key = 'Tab') {
  for (let i = 0; i < 40; i++) {
    if (await isFocused(target)) return
    await page.keyboard.press(key)
  }
  throw new Error(`${key} never reached ${target}`)
}

/** From anywhere in a view back to the tab strip, then along it with the arrows to `name`. */
async function openTabByKeys(page: Page, name: string) {
  await focusWith(page, page.locator('.module-tab.active'), 'Shift+Tab')
  const wanted = page.getByRole('tab', { name })
  for (let i = 0; i < 5 && (await wanted.getAttribute('aria-selected')) !== 'true'; i++) await page.keyboard.press('ArrowRight')
  await expect(wanted).toHaveAttribute('aria-selected', 'true')
  await expect(wanted).toBeFocused()
}

/** Opens a drop-down from the keyboard and moves to the entry `label`, then Enter. */
async function pickByKeys(page: Page, combobox: Locator, popper: string, label: string) {
  await focusWith(page, combobox)
  await page.keyboard.press('ArrowDown')
  const list = page.locator(`.el-select__popper${popper}:visible`)
  await expect(list).toBeVisible()
  for (let i = 0; i < 15; i++) {
    const hovered = list.locator('.el-select-dropdown__item.is-hovering')
    if ((await hovered.count()) === 1 && (await hovered.innerText()).includes(label)) break
    await page.keyboard.press('ArrowDown')
  }
  await page.keyboard.press('Enter')
  await expect(list).toBeHidden()
  // The focus comes back to the drop-down itself.
  await expect(combobox).toBeFocused()
}

const status = (page: Page) => page.getByRole('status').first()

test('the main tasks, from the keyboard alone', async ({ page }) => {
  test.setTimeout(90_000)
  await countPointerEvents(page)
  await openPage(page, { ...richScenario({ language: 'en' }), rules: [], bindings: undefined })

  // The page opens with the focus in it, on the open tab.
  await expect(page.getByRole('tab', { name: 'Window control' })).toBeFocused()

  // Pick a window.
  const windows = page.getByRole('combobox', { name: 'Select a window' })
  await pickByKeys(page, windows, '.window-select-popper', PLAYER.title)
  await expect(page.locator('.window-meta .meta-title')).toHaveText(PLAYER.title)

  // Set 60 %: End to 100, then Page Down four times in steps of ten.
  const slider = page.getByRole('slider', { name: 'Adjust opacity' })
  await focusWith(page, slider)
  await page.keyboard.press('End')
  for (let i = 0; i < 4; i++) await page.keyboard.press('PageDown')
  await expect(slider).toHaveAttribute('aria-valuetext', '60%')
  await expect(page.locator('.value-display')).toHaveText('60%')
  await focusWith(page, page.getByRole('button', { name: 'Apply settings' }))
  await page.keyboard.press('Enter')
  await expect(status(page)).toHaveText('Opacity set to 60%')
  expect((await host.calls(page)).find((c) => c.command === 'set_window_opacity')?.args).toEqual({ id: PLAYER.id, opacity: 60 })

  // Pin it.
  await focusWith(page, page.getByRole('button', { name: 'Keep on top' }))
  await page.keyboard.press('Space')
  await expect(status(page)).toHaveText('Window is now on top')
  await expect(page.getByRole('button', { name: 'Unpin window' })).toBeFocused()

  // Hide it.
  await focusWith(page, page.getByRole('button', { name: 'Hide window' }))
  await page.keyboard.press('Enter')
  await expect(status(page)).toHaveText(`“${PLAYER.title}” is hidden. Restore it below.`)

  // Show it again from the hidden list.
  await openTabByKeys(page, 'Hidden windows')
  const row = page.locator('.hidden-window-row', { hasText: PLAYER.title })
  const show = row.getByRole('button', { name: 'Show window' })
  await expect(show).toHaveAccessibleDescription(PLAYER.title)
  await focusWith(page, show)
  await page.keyboard.press('Enter')
  await expect(status(page)).toHaveText(`“${PLAYER.title}” has been restored`)
  await expect(row).toHaveCount(0)

  // Bind a hotkey to the editor's window: record hide, leave a recording with Tab, record show, save.
  await openTabByKeys(page, 'Shortcuts')
  await pickByKeys(page, page.getByRole('combobox', { name: 'Select a window' }), '.window-select-popper', EDITOR.title)
  const record = page.getByRole('button', { name: 'Record shortcut' })
  await focusWith(page, record.first())
  await expect(record.first()).toHaveAccessibleDescription('Hide target Not set')
  await page.keyboard.press('Enter')
  await expect(status(page)).toHaveText('Press a shortcut combination. Press Esc to cancel.')
  await page.keyboard.press('Control+Alt+H')
  await expect(page.locator('.hotkey-hide code')).toHaveText('Ctrl+Alt+H')
  await focusWith(page, record.nth(1))
  await page.keyboard.press('Enter')
  await page.keyboard.press('Tab')
  await expect(status(page)).toHaveText('Shortcut recording canceled')
  await expect(page.getByRole('button', { name: 'Save and enable', exact: true })).toBeFocused()
  await focusWith(page, record.nth(1), 'Shift+Tab')
  await page.keyboard.press('Enter')
  await page.keyboard.press('Control+Alt+J')
  await expect(page.locator('.hotkey-show code')).toHaveText('Ctrl+Alt+J')
  await focusWith(page, page.getByRole('button', { name: 'Save and enable', exact: true }))
  await page.keyboard.press('Enter')
  await expect.poll(async () => (await host.model(page)).registered).toEqual(['Ctrl+Alt+H', 'Ctrl+Alt+J'])

  // Add a rule for the editor.
  await openTabByKeys(page, 'Rules')
  await focusWith(page, page.getByRole('button', { name: 'Make a rule for editor.exe' }))
  await page.keyboard.press('Enter')
  await expect(status(page)).toHaveText('Rule saved for editor.exe.')
  expect((await host.model(page)).rules.map((r) => r.programPath)).toEqual([EDITOR.program_path])

  expect(await pointerEvents(page)).toBe(0)
})

test.describe('tabs and the slider keys', () => {
  for (const [language, forward, tabs] of [
    ['en', 'ArrowRight', ['Window control', 'Shortcuts', 'Hidden windows', 'Rules', 'Updates']],
    ['ar', 'ArrowLeft', ['التحكم في النوافذ', 'الاختصارات', 'النوافذ المخفية', 'القواعد', 'التحديثات']],
  ] as const) {
    test(`the arrows walk the tabs in reading order, Home and End jump (${language})`, async ({ page }) => {
      await openPage(page, richScenario({ language }))
      const at = (i: number) => page.getByRole('tab', { name: tabs[i] })
      await expect(at(0)).toBeFocused()
      const backward = forward === 'ArrowRight' ? 'ArrowLeft' : 'ArrowRight'
      const steps: Array<[string, number]> = [
        [forward, 1],
        [forward, 2],
        ['End', 4],
        [forward, 0],
        [backward, 4],
        ['Home', 0],
      ]
      for (const [key, index] of steps) {
        await page.keyboard.press(key)
        await expect(at(index)).toBeFocused()
        await expect(at(index)).toHaveAttribute('aria-selected', 'true')
        await expect(page.getByRole('tabpanel')).toHaveAttribute('aria-labelledby', `tab-${['control', 'shortcuts', 'hidden', 'rules', 'updates'][index]}`)
      }
      // Only the open tab is a Tab stop: Tab leaves the strip for the view.
      await expect(page.locator('.module-tab[tabindex="0"]')).toHaveCount(1)
    })
  }

  test('arrows move the slider by one, Page Up and Down by ten, Home and End to the ends', async ({ page }) => {
    await openPage(page, richScenario({ language: 'fr', opacity: 50 }))
    const slider = page.getByRole('slider')
    await focusWith(page, slider)
    const steps: Array<[string, number, string]> = [
      ['ArrowRight', 51, '51 %'],
      ['ArrowLeft', 50, '50 %'],
      ['PageUp', 60, '60 %'],
      ['PageDown', 50, '50 %'],
      ['Home', 20, '20 %'],
      ['PageDown', 20, '20 %'],
      ['End', 100, '100 %'],
      ['PageUp', 100, '100 %'],
    ]
    for (const [key, value, spoken] of steps) {
      await page.keyboard.press(key)
      await expect(slider).toHaveAttribute('aria-valuenow', String(value))
      // French puts a no-break space before the percent sign.
      await expect(slider).toHaveAttribute('aria-valuetext', spoken.replace(' ', '\u00a0'))
    }
  })
})

test('Escape closes a drop-down and the focus stays on it', async ({ page }) => {
  await openPage(page, richScenario({ language: 'en' }))
  for (const name of ['Language', 'Select a window']) {
    const combobox = page.getByRole('combobox', { name })
    await focusWith(page, combobox)
    await page.keyboard.press('ArrowDown')
    await expect(combobox).toHaveAttribute('aria-expanded', 'true')
    await page.keyboard.press('Escape')
    await expect(combobox).toHaveAttribute('aria-expanded', 'false')
    await expect(combobox).toBeFocused()
  }
})

// Every view: Tab visits each control once, each shows a focus ring, and the round ends back
// where it started (no trap), in both themes.
for (const themeMode of ['light', 'dark'] as const) {
  test(`every control shows a focus ring and Tab goes all the way round (${themeMode})`, async ({ page }) => {
    test.setTimeout(120_000)
    await page.emulateMedia({ reducedMotion: 'reduce' })
    await openPage(page, richScenario({ language: 'en', themeMode }))
    const noRing: string[] = []
    for (const name of ['Window control', 'Shortcuts', 'Hidden windows', 'Rules', 'Updates']) {
      const tab = page.getByRole('tab', { name })
      await focusWith(page, page.locator('.module-tab.active'), 'Shift+Tab')
      while ((await tab.getAttribute('aria-selected')) !== 'true') await page.keyboard.press('ArrowRight')
      const start = await page.evaluate(() => document.activeElement?.id)
      const shots: Array<{ name: string; clip: { x: number; y: number; width: number; height: number }; focused: Buffer }> = []
      for (let stop = 0; stop < 60; stop++) {
        await page.keyboard.press('Tab')
        const here = await page.evaluate(() => {
          const el = document.activeElement
          if (!el || el === document.body) return null
          const seen = el.closest('.el-select__wrapper, .el-radio-button, .el-checkbox, .el-input-number, .el-slider__button-wrapper') ?? el
          const r = seen.getBoundingClientRect()
          return { id: el.id, name: `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? (el.textContent ?? '').trim().slice(0, 30)}`, clip: { x: Math.max(0, r.x - 5), y: Math.max(0, r.y - 5), width: r.width + 10, height: r.height + 10 } }
        })
        if (here === null) continue
        if (here.id === start) break
        expect(stop, `Tab did not come back to the tab strip in ${name}`).toBeLessThan(59)
        shots.push({ name: here.name, clip: here.clip, focused: await page.screenshot({ clip: here.clip }) })
      }
      // Back on the tab strip, every control of the round is drawn without focus again.
      for (const shot of shots)
        if (shot.focused.equals(await page.screenshot({ clip: shot.clip }))) noRing.push(`${name}: ${shot.name}`)
    }
    expect(noRing).toEqual([])
  })
}

test('results are spoken by one polite live region, a repeated result again', async ({ page }) => {
  await openPage(page, richScenario({ language: 'en' }))
  const live = page.locator('[aria-live=polite][role=status]').filter({ hasText: /\S/ })
  await expect(live).toHaveCount(1)
  await expect(live).toHaveAttribute('aria-atomic', 'true')
  const apply = page.getByRole('button', { name: 'Apply settings' })
  await focusWith(page, apply)
  await page.keyboard.press('Enter')
  await expect(live).toHaveText('Opacity set to 78%')
  const first = await live.textContent()
  await page.keyboard.press('Enter')
  await expect.poll(() => live.textContent()).not.toBe(first)
  await expect(live).toHaveText('Opacity set to 78%')
})
