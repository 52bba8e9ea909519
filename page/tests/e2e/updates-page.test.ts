import { expect, test, type Page } from '@playwright/test'
import { fileURLToPath } from 'node:url'
import { win } from '../support/fake-host'
import { host, openPage } from './open-page'

const SHOTS = fileURLToPath(new URL('../../screenshots/', import.meta.url))

const english = JSON.stringify({ language: 'en' })
const offer = {
  rid: 4,
  version: '0.4.0',
  currentVersion: '0.3.0',
  body: 'Faster window listing.\nShortcuts work on hidden windows.',
  date: '2026-12-01T10:00:00Z',
  rawJson: {},
}

const panel = (page: Page) => page.locator('.update-status-panel')
const progress = (page: Page, chunkLength: number) =>
  host.emit(page, 'updater-progress', { event: 'Progress', data: { chunkLength } })

test('the automatic check finds an offer; Install streams progress; a failure, then Check releases it', async ({ page }) => {
  await openPage(page, { windows: [win('1A2B', 'Editor')], hidden: [], preferences: english, offers: [offer, null] })
  const dot = page.locator('.module-tab .update-dot')
  await expect(dot).toHaveAttribute('aria-label', 'Version 0.4.0 is ready to install.')
  // The update flow never writes to the footer.
  await expect(page.locator('.status-text')).toHaveText('Found 1 window')
  expect((await host.calls(page)).find((c) => c.command === 'shell:updater.check')?.args).toEqual({ timeout: 12000 })

  await page.locator('.module-tab', { hasText: 'Updates' }).click()
  await expect(page.locator('.update-current-version strong')).toHaveText('v0.3.0')
  await expect(page.locator('.update-version-tag')).toHaveText('Tarnly')
  await expect(panel(page)).toHaveClass(/update-state-available/)
  await expect(panel(page).locator('.update-state-text')).toHaveText('Version 0.4.0 is ready to install.')
  await expect(panel(page).locator('p')).toHaveText('Installed version: v0.3.0 → v0.4.0')
  await expect(page.locator('.update-release-notes h3')).toHaveText('Release notes')
  await expect(page.locator('.update-release-notes p')).toHaveText(offer.body)
  await page.mouse.move(0, 0)
  await page.screenshot({ path: `${SHOTS}updates.png`, animations: 'disabled' })

  await page.locator('.update-actions .apply-button').click()
  await expect(panel(page).locator('.update-state-text')).toHaveText('Downloading update · 0%')
  await expect(dot).toHaveCount(0)
  await expect(page.locator('.update-actions .restore-button')).toBeDisabled()
  expect((await host.calls(page)).at(-1)).toEqual({
    command: 'shell:updater.download_and_install',
    args: { rid: 4, timeout: 120000 },
  })
  const bar = page.locator('.update-progress[role=progressbar]')
  await host.emit(page, 'updater-progress', { event: 'Started', data: { contentLength: 1000000 } })
  for (const percent of [33, 67, 100]) {
    await progress(page, 333333)
    await expect(bar).toHaveAttribute('aria-valuenow', String(percent))
    await expect(panel(page).locator('.update-state-text')).toHaveText(`Downloading update · ${percent}%`)
  }
  await host.emit(page, 'updater-progress', { event: 'Finished' })
  await expect(panel(page).locator('.update-state-text')).toHaveText('Installing update…')

  await host.failDownload(page, 'the installer could not be started')
  await expect(panel(page)).toHaveClass(/update-state-error/)
  await expect(panel(page).locator('.update-state-text')).toHaveText('Update failed: the installer could not be started')
  await expect(page.locator('.update-actions .apply-button')).toHaveCount(0)

  const before = (await host.calls(page)).length
  await page.locator('.update-actions .restore-button').click()
  await expect(panel(page).locator('.update-state-text')).toHaveText('You are up to date.')
  expect((await host.calls(page)).slice(before).map((c) => [c.command, c.args])).toEqual([
    ['shell:resources.close', { rid: 4 }],
    ['shell:app.version', undefined],
    ['shell:updater.check', { timeout: 12000 }],
  ])
  await expect(page.locator('.update-release-notes')).toHaveCount(0)
})

test('without a total the bar stays at 0 for the whole download', async ({ page }) => {
  await openPage(page, { windows: [], hidden: [], preferences: english, offers: [{ ...offer, body: undefined }] })
  await page.locator('.module-tab', { hasText: 'Updates' }).click()
  await expect(page.locator('.update-release-notes')).toHaveCount(0)
  await page.locator('.update-actions .apply-button').click()
  await host.emit(page, 'updater-progress', { event: 'Started', data: { contentLength: null } })
  await progress(page, 500000)
  await progress(page, 500000)
  await expect(panel(page).locator('.update-state-text')).toHaveText('Downloading update · 0%')
  await expect(page.locator('.update-progress[role=progressbar]')).toHaveAttribute('aria-valuenow', '0')
})

test('a build without an update server says so in the update tab and never checks', async ({ page }) => {
  await page.clock.install()
  await openPage(page, { windows: [win('1A2B', 'Editor')], hidden: [], preferences: english, noUpdateServer: true })
  // Well past the automatic check's time: still nothing asked, no dot, no error.
  await page.clock.runFor(10000)
  expect(await host.commands(page)).not.toContain('shell:updater.check')
  await expect(page.locator('.module-tab .update-dot')).toHaveCount(0)
  await page.locator('.module-tab', { hasText: 'Updates' }).click()
  await expect(panel(page)).toHaveClass(/update-state-idle/)
  await expect(panel(page)).toHaveClass(/update-no-server/)
  await expect(panel(page).locator('.update-state-text')).toHaveText('This build has no update server configured.')
  await expect(panel(page).locator('p')).toHaveText(
    'New versions come as new packages: install a newer Tarnly package to update.',
  )
  await expect(page.locator('.update-actions .restore-button')).toBeDisabled()
  await expect(page.locator('.update-actions .apply-button')).toHaveCount(0)
  await page.locator('.update-actions .restore-button').click({ force: true })
  await page.clock.runFor(1000)
  expect(await host.commands(page)).not.toContain('shell:updater.check')
  await expect(page.locator('.status-text')).toHaveText('Found 1 window')
})

test('the update tab shows where the log file is, in a right-to-left page too', async ({ page }) => {
  const file = 'C:\\Users\\u\\AppData\\Local\\com.plover.tarnly\\logs\\tarnly.log'
  await openPage(page, { windows: [win('1A2B', 'Editor')], hidden: [], preferences: english, logFile: file })
  expect(await host.commands(page)).not.toContain('shell:app.log_file')
  await page.locator('.module-tab', { hasText: 'Updates' }).click()
  await expect(page.locator('.update-log-file small')).toHaveText('Log file')
  await expect(page.locator('.update-log-file code')).toHaveText(file)
  // A path reads left to right whatever the page's direction.
  await page.evaluate(() => document.documentElement.setAttribute('dir', 'rtl'))
  await expect(page.locator('.update-log-file code')).toHaveCSS('direction', 'ltr')
})
