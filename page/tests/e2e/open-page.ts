import type { Page } from '@playwright/test'
import { installFakeHost, type FakeHost, type Scenario } from '../support/fake-host'

export interface BrowserScenario extends Scenario {
  windows: NonNullable<Scenario['windows']>
  hidden: NonNullable<Scenario['hidden']>
  /** Text stored under the preferences key before the page starts. */
  preferences?: string
  /** Text stored under the hotkey bindings key before the page starts. */
  bindings?: string
}

/** Runs in the page before its scripts; seeds the stored records once, so a reload keeps what the page wrote. */
function seedStorage(records: Array<[key: string, text: string | undefined]>) {
  for (const [key, text] of records) {
    if (text === undefined || sessionStorage.getItem(`seeded ${key}`)) continue
    sessionStorage.setItem(`seeded ${key}`, '1')
    localStorage.setItem(key, text)
  }
}

/** Opens the built page on the fake host, installed as the shell's window.tarnly before the page's scripts. */
export async function openPage(page: Page, scenario: BrowserScenario) {
  await page.addInitScript(seedStorage, [
    ['window-opacity-preferences', scenario.preferences],
    ['window-opacity-program-hotkeys', scenario.bindings],
  ] as Array<[string, string | undefined]>)
  await page.addInitScript(installFakeHost, scenario)
  await page.goto(process.env.PAGE_URL ?? '')
  // Wait for the automatic update check too (1800 ms after start-up), so that its calls
  // never land in the middle of a test's own.
  // Without an update server there is no check to wait for: the page only asks whether there is one.
  const last = scenario.noUpdateServer ? 'shell:updater.configured' : 'shell:updater.check'
  await page.waitForFunction(
    (command) => ((window as unknown as { __host: FakeHost }).__host.calls ?? []).some((c) => c.command === command),
    last,
  )
}

/** The fake host of an open page, read and steered from the test. */
export const host = {
  calls: (page: Page) => page.evaluate(() => (window as unknown as { __host: FakeHost }).__host.calls),
  commands: (page: Page) => page.evaluate(() => (window as unknown as { __host: FakeHost }).__host.commands()),
  model: (page: Page) => page.evaluate(() => (window as unknown as { __host: FakeHost }).__host.model),
  failNext: (page: Page, command: string, sentence: string, code = 'failed') =>
    page.evaluate(
      ([c, s, k]) => (window as unknown as { __host: FakeHost }).__host.failNext(c, s, k),
      [command, sentence, code],
    ),
  hold: (page: Page, command: string) =>
    page.evaluate((c) => (window as unknown as { __host: FakeHost }).__host.hold(c), command),
  release: (page: Page, command: string) =>
    page.evaluate((c) => (window as unknown as { __host: FakeHost }).__host.release(c), command),
  heldCount: (page: Page, command: string) =>
    page.evaluate((c) => (window as unknown as { __host: FakeHost }).__host.heldCount(c), command),
  emit: (page: Page, event: string, payload: unknown) =>
    page.evaluate(([e, p]) => (window as unknown as { __host: FakeHost }).__host.emit(e as string, p), [event, payload]),
  failDownload: (page: Page, text: string) =>
    page.evaluate((t) => (window as unknown as { __host: FakeHost }).__host.failDownload(t), text),
  bindings: (page: Page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem('window-opacity-program-hotkeys') ?? 'null')),
  preferences: (page: Page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem('window-opacity-preferences') ?? 'null')),
}
