import { expect, test, type Page } from '@playwright/test'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { openPage } from './open-page'
import { richScenario } from './a11y-scenario'

// axe-core over every view and every pop-up of the page, in both themes, left to right
// and right to left. Serious and critical findings fail; the counts are printed per view.
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice']
const TABS = ['control', 'shortcuts', 'hidden', 'rules', 'updates'] as const

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

type Finding = { id: string; impact: string; targets: string[] }

/** The serious and critical findings of axe-core on the page as it stands. */
async function scan(page: Page): Promise<Finding[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE_SOURCE })
  return page.evaluate(async (tags) => {
    type Result = { id: string; impact?: string | null; nodes: Array<{ target: unknown[] }> }
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: Result[] }> } }).axe
    const { violations } = await axe.run(document, { runOnly: { type: 'tag', values: tags } })
    return violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact ?? '', targets: v.nodes.map((n) => n.target.join(' ')) }))
  }, TAGS)
}

async function openTab(page: Page, index: number) {
  await page.locator('.module-tab').nth(index).click()
  await expect(page.locator('.page-panel[role=tabpanel]')).toHaveClass(new RegExp(`${['control-page', 'shortcut-page', 'hidden-page', 'rules-page', 'update-page'][index]}`))
}

for (const themeMode of ['light', 'dark'] as const) {
  for (const language of ['en', 'ar'] as const) {
    test(`axe finds nothing serious in any view or pop-up (${themeMode}, ${language})`, async ({ page }) => {
      // Eight scans of the whole page on a machine shared with other work.
      test.setTimeout(120_000)
      // Colours are judged once they have settled: no transition half way on a busy machine.
      await page.emulateMedia({ reducedMotion: 'reduce' })
      await openPage(page, richScenario({ themeMode, language }))
      await expect(page.locator('.update-dot')).toBeVisible()
      const results: Array<[string, Finding[]]> = []

      for (const [index, tab] of TABS.entries()) {
        await openTab(page, index)
        if (tab === 'hidden') await expect(page.locator('.hidden-window-row')).toHaveCount(1)
        if (tab === 'rules') await expect(page.locator('.rule-row')).toHaveCount(1)
        results.push([tab, await scan(page)])
        if (tab === 'shortcuts') {
          // Recording: the record button is pressed and the status line speaks.
          await page.locator('.hotkey-record-button').first().click()
          results.push(['shortcuts, recording', await scan(page)])
          await page.keyboard.press('Escape')
        }
      }

      await openTab(page, 0)
      const pops: Array<[string, string]> = [
        ['window list open', '.window-select'],
        ['language list open', '.language-select'],
      ]
      for (const [name, select] of pops) {
        await page.locator(select).click()
        await expect(page.locator('.el-select__popper:visible')).toHaveCount(1)
        results.push([name, await scan(page)])
        await page.keyboard.press('Escape')
        await expect(page.locator('.el-select__popper:visible')).toHaveCount(0)
      }

      console.log(
        `axe ${themeMode} ${language}:\n` +
          results
            .map(([view, found]) => {
              const count = (impact: string) => found.filter((f) => f.impact === impact).length
              return `  ${view.padEnd(22)} serious ${count('serious')}  critical ${count('critical')}`
            })
            .join('\n'),
      )
      expect(results.filter(([, found]) => found.length > 0)).toEqual([])
    })
  }
}
