import { expect, test } from '@playwright/test'
import { openPage } from './open-page'
import { richScenario } from './a11y-scenario'
import { findLowContrast, type LowContrast } from './contrast'

// Every text at least WCAG AA against what lies behind it, in both themes, including what
// axe leaves out: disabled controls, placeholders and texts on gradients.
const VIEWS = ['control', 'shortcuts', 'hidden', 'rules', 'updates'] as const

for (const themeMode of ['light', 'dark'] as const) {
  test(`every text has AA contrast in every view (${themeMode})`, async ({ page }) => {
    // Colours are judged once they have settled: no transition half way on a busy machine.
    await page.emulateMedia({ reducedMotion: 'reduce' })
    await openPage(page, richScenario({ themeMode, language: 'en' }))
    const low: Array<LowContrast & { view: string }> = []
    const collect = async (view: string) => low.push(...(await page.evaluate(findLowContrast)).map((x) => ({ view, ...x })))
    for (const [index, view] of VIEWS.entries()) {
      await page.locator('.module-tab').nth(index).click()
      await expect(page.locator(`#panel-${view}`)).toBeVisible()
      await collect(view)
    }
    // Disabled buttons, the empty drop-down's placeholder and hint: a desktop with no windows.
    await page.evaluate(() => {
      const host = (window as unknown as { __host: { model: { windows: unknown[] } } }).__host
      host.model.windows = []
    })
    await page.locator('.module-tab').first().click()
    await page.locator('.target-card .refresh-button').click()
    await expect(page.locator('.window-select .is-disabled, .window-select.is-disabled').first()).toBeAttached()
    await collect('control, no windows')
    await page.locator('.window-select').click({ force: true })
    await page.locator('.language-select').click()
    await expect(page.locator('.el-select__popper:visible')).toHaveCount(1)
    await collect('language list')
    expect(low).toEqual([])
  })
}

