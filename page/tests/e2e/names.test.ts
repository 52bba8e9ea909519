import { expect, test, type Page } from '@playwright/test'
import { CATALOGUE } from '../../i18n/all-messages'
import { LANGUAGES, LANGUAGE_CODES } from '../../i18n/languages'
import { openPage } from './open-page'
import { BROWSER, CHAT, EDITOR, PLAYER, richScenario } from './a11y-scenario'

// Every interactive element of every view has an accessible name, and in the page's language:
// read from Chromium's accessibility tree, compared with the same element in English.
const INTERACTIVE = new Set(['button', 'tab', 'combobox', 'slider', 'checkbox', 'radio', 'spinbutton', 'textbox', 'link', 'switch', 'menuitem'])
const VIEWS = ['control', 'shortcuts', 'hidden', 'rules', 'updates'] as const

/** Names that are the same in every language: numbers, percentages, window titles and program names. */
const SAME_EVERYWHERE = new Set([
  ...[EDITOR, BROWSER, PLAYER, CHAT].map((w) => w.title),
  ...LANGUAGES.map((l) => l.label),
])
const sameEverywhere = (name: string) => SAME_EVERYWHERE.has(name) || /^[\d\s%٪.,]+$/.test(name)

type Named = { role: string; name: string }

async function namesOf(page: Page): Promise<Named[]> {
  const cdp = await page.context().newCDPSession(page)
  const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as {
    nodes: Array<{ ignored: boolean; role?: { value: string }; name?: { value: string } }>
  }
  await cdp.detach()
  return nodes
    .filter((n) => !n.ignored && INTERACTIVE.has(n.role?.value ?? ''))
    .map((n) => ({ role: n.role?.value ?? '', name: (n.name?.value ?? '').trim() }))
}

async function everyView(page: Page): Promise<Array<Named & { view: string }>> {
  const all: Array<Named & { view: string }> = []
  for (const [index, view] of VIEWS.entries()) {
    await page.locator('.module-tab').nth(index).click()
    await expect(page.locator(`#panel-${view}`)).toBeVisible()
    if (view === 'hidden') await expect(page.locator('.hidden-window-row')).toHaveCount(1)
    if (view === 'rules') await expect(page.locator('.rule-row')).toHaveCount(1)
    all.push(...(await namesOf(page)).map((n) => ({ view, ...n })))
  }
  return all
}

// Four groups of three languages, each against its own English reading of the same page.
const others = LANGUAGE_CODES.filter((code) => code !== 'en')
for (let group = 0; group < others.length; group += 3) {
  const codes = others.slice(group, group + 3)
  test(`every control is named in its language: ${codes.join(', ')}`, async ({ page }) => {
    test.setTimeout(120_000)
    await openPage(page, richScenario({ language: 'en' }))
    const english = await everyView(page)
    expect(english.filter((n) => n.name === '')).toEqual([])
    for (const code of codes) {
      await page.locator('.language-select').click()
      await page.locator('.language-select-popper .el-select-dropdown__item', { hasText: LANGUAGES.find((l) => l.code === code)?.label }).click()
      // The status line says "ready" in the new language once its texts and the kit's are in.
      await expect(page.locator('.status-bar [role=status]')).toHaveText(CATALOGUE[code].ready as string)
      await expect(page.locator('html')).toHaveAttribute('lang', code)
      const own = await everyView(page)
      expect(own.map((n) => `${n.view} ${n.role}`)).toEqual(english.map((n) => `${n.view} ${n.role}`))
      const untranslated = own.filter((n, i) => n.name === '' || (n.name === english[i].name && !sameEverywhere(n.name)))
      expect({ code, untranslated }).toEqual({ code, untranslated: [] })
    }
  })
}
