import { expect, test, type Page } from '@playwright/test'
import { openPage } from './open-page'
import { richScenario } from './a11y-scenario'
import { findCutText, type CutText } from './cut-off'

const VIEWS = ['control', 'shortcuts', 'hidden', 'rules', 'updates'] as const

async function eachView(page: Page, check: (view: string) => Promise<void>) {
  for (const [index, view] of VIEWS.entries()) {
    await page.locator('.module-tab').nth(index).click()
    await expect(page.locator(`#panel-${view}`)).toBeVisible()
    await check(view)
  }
}

// 200 % zoom of the 760 × 690 window leaves 380 × 345 CSS pixels: the page reflows and
// scrolls instead of cutting texts, in a left-to-right and a right-to-left language.
for (const language of ['en', 'ar', 'de'] as const) {
  test(`at 200 % zoom no text is cut off (${language})`, async ({ page }) => {
    await page.setViewportSize({ width: 380, height: 345 })
    await openPage(page, richScenario({ language }))
    const cut: Array<CutText & { view: string }> = []
    await eachView(page, async (view) => {
      cut.push(...(await page.evaluate(findCutText)).map((c) => ({ view, ...c })))
    })
    expect(cut).toEqual([])
    // And the end of the page is reachable by scrolling.
    await page.locator('.restore-note').scrollIntoViewIfNeeded()
    await expect(page.locator('.restore-note')).toBeInViewport()
  })
}

test('the full-size window cuts no text either', async ({ page }) => {
  await openPage(page, richScenario({ language: 'en' }))
  const cut: Array<CutText & { view: string }> = []
  await eachView(page, async (view) => {
    cut.push(...(await page.evaluate(findCutText)).map((c) => ({ view, ...c })))
  })
  expect(cut).toEqual([])
})

test('with reduced motion nothing moves; without it the tabs still ease', async ({ page }) => {
  await openPage(page, richScenario({ language: 'en' }))
  const timing = () =>
    page.locator('.module-tab').first().evaluate((el) => getComputedStyle(el).transitionDuration.split(',')[0].trim())
  expect(await timing()).toBe('0.15s')
  await page.emulateMedia({ reducedMotion: 'reduce' })
  expect(await timing()).toBe('0s')
  // A running spinner stands still too.
  await page.evaluate(() => {
    ;(window as unknown as { __host: { hold(c: string): void } }).__host.hold('list_windows')
  })
  await page.locator('.target-card .refresh-button').click()
  const spinner = page.locator('.target-card .refresh-button .is-loading')
  await expect(spinner).toBeVisible()
  expect(await spinner.evaluate((el) => getComputedStyle(el).animationDuration)).toBe('0s')
})

// Windows high contrast: the system palette replaces every colour, so each control needs a
// border of its own, and a state shown by a fill alone must use the system highlight.
test('in forced colours every control keeps an edge and the chosen states stand out', async ({ page }) => {
  await page.emulateMedia({ forcedColors: 'active' })
  await openPage(page, richScenario({ language: 'en', opacity: 70 }))
  const edges = async (selector: string) =>
    page.locator(selector).evaluateAll((els) =>
      els.map((el) => {
        const s = getComputedStyle(el)
        return parseFloat(s.borderTopWidth) > 0 && s.borderTopStyle !== 'none'
      }),
    )
  const fills = async (selector: string) =>
    page.locator(selector).evaluateAll((els) => els.map((el) => getComputedStyle(el).backgroundColor))
  const canvas = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)

  const controls: Array<[string, string]> = [
    ['tabs', '.module-tab'],
    ['presets', '.preset'],
    ['buttons', '.el-button'],
    ['drop-downs', '.el-select__wrapper'],
    ['slider track', '.el-slider__runway'],
    ['slider knob', '.el-slider__button'],
  ]
  for (const [name, selector] of controls) {
    const found = await edges(selector)
    expect({ name, count: found.length > 0, allEdged: found.every(Boolean) }).toEqual({ name, count: true, allEdged: true })
  }
  const chosen: Array<[string, string]> = [
    ['the open tab', '.module-tab.active'],
    ['the chosen preset', '.preset.active'],
    ['the slider fill', '.el-slider__bar'],
  ]
  for (const [name, selector] of chosen) {
    const [fill] = await fills(selector)
    expect({ name, fill: fill === canvas ? 'canvas' : 'highlight' }).toEqual({ name, fill: 'highlight' })
  }
  const [inactiveTab] = await fills('.module-tab:not(.active)')
  expect(inactiveTab).not.toBe((await fills('.module-tab.active'))[0])
})
