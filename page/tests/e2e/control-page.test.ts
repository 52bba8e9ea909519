import { expect, test, type Page } from '@playwright/test'
import { fileURLToPath } from 'node:url'
import { win } from '../support/fake-host'
import { host, openPage } from './open-page'

const SHOTS = fileURLToPath(new URL('../../screenshots/', import.meta.url))

const EDITOR = win('1A2B', 'Editor — notes.txt')
const BROWSER = win('3C4D', 'Browser', { is_topmost: true })
const PLAYER = win('5E6F', 'Music player')
const CHAT = win('7A8B', 'Team chat')

const english = JSON.stringify({ language: 'en' })
const prefs = (extra: object) => JSON.stringify({ language: 'en', ...extra })
const standard = { windows: [EDITOR, BROWSER, PLAYER], hidden: [CHAT], preferences: english }

const status = (page: Page) => page.locator('.status-bar')
const select = (page: Page) => page.locator('.window-select')
const button = (page: Page, name: string) => page.locator(`.action-row .${name}`)

async function choose(page: Page, title: string) {
  await select(page).click()
  await page.locator('.window-select-popper .window-option', { hasText: title }).click()
}

test('start-up lists windows, then hidden ones, pushes native labels, then asks the version', async ({ page }) => {
  await openPage(page, standard)
  await expect(status(page)).toHaveText(/Found 3 windows/)
  await expect.poll(() => host.commands(page)).toContain('set_tray_locale')
  const calls = await host.calls(page)
  const order = calls.map((c) => c.command)
  expect(order.slice(0, 5)).toEqual([
    'shell:session.modified_windows',
    'list_windows',
    'list_opacity_modes',
    'list_hidden_windows',
    'shell:window.set_title',
  ])
  expect(order.indexOf('set_tray_locale')).toBeGreaterThan(order.indexOf('shell:window.set_title'))
  expect(order.indexOf('shell:app.version')).toBeGreaterThan(order.indexOf('shell:window.set_title'))
  // Then whether this build has an update server, and 1800 ms later the automatic check.
  expect(order.slice(7)).toEqual([
    'shell:updater.configured',
    'abilities',
    'list_click_through_windows',
    'shell:app.restored_at_start',
    'shell:app.version',
    'shell:updater.check',
  ])
  expect(calls.find((c) => c.command === 'shell:window.set_title')?.args).toEqual({ title: 'Tarnly — Window Hider' })
  expect(calls.find((c) => c.command === 'set_tray_locale')?.args).toEqual({
    showLabel: 'Show main window',
    quitLabel: 'Quit',
    tooltip: 'Tarnly — Window Hider',
    language: 'en',
    clickThroughForms: {
      one: 'Click-through: {count} window — turn off all',
      other: 'Click-through: {count} windows — turn off all',
    },
    restoreAllLabel: 'Put every window back',
    hiddenMoreForms: { one: '…and {count} more hidden window', other: '…and {count} more hidden windows' },
  })

  await expect(page).toHaveTitle('Mellowdesk')
  await expect(page.locator('html')).toHaveAttribute('lang', 'en')
  await expect(page.locator('html')).toHaveAttribute('dir', 'ltr')
  const tabs = page.locator('.module-nav[role=tablist] .module-tab[role=tab]')
  await expect(tabs).toHaveText([/Window control/, /Shortcuts/, /Hidden windows\s*1/, /Rules/, /Updates/])
  await expect(tabs.first()).toHaveAttribute('aria-selected', 'true')
  await expect(page.locator('.page-panel.control-page[role=tabpanel]')).toBeVisible()
  await expect(page.locator('.eyebrow')).toHaveText('TARNLY')
  await expect(page.getByRole('combobox', { name: 'Language' })).toBeVisible()
  await expect(page.locator('.language-select')).toHaveAttribute('title', 'Language')
  await expect(page.getByRole('button', { name: 'Refresh window list' })).toBeVisible()
})

test.describe('selection', () => {
  test('a remembered window stays selected and nothing is written back', async ({ page }) => {
    await openPage(page, { ...standard, preferences: prefs({ selectedId: '3C4D', opacity: 63 }) })
    await expect(page.locator('.window-meta .meta-title')).toHaveText('Browser')
    await expect(page.locator('.window-meta')).toContainText(`PID ${BROWSER.process_id}`)
    await expect(page.locator('.topmost-tag')).toHaveText('Always on top')
    await expect(page.locator('.value-display')).toHaveText('63%')
    expect(await host.preferences(page)).toEqual({ language: 'en', selectedId: '3C4D', opacity: 63 })
  })

  test('a closed window gives way to the first entry and the record is rewritten', async ({ page }) => {
    await openPage(page, { ...standard, preferences: prefs({ selectedId: 'DEAD' }) })
    await expect(page.locator('.window-meta .meta-title')).toHaveText(EDITOR.title)
    await expect.poll(() => host.preferences(page)).toEqual({
      opacity: 78,
      selectedId: '1A2B',
      themeMode: 'system',
      language: 'en',
    })
  })

  test('an empty list disables the drop-down and all five buttons and shows the hint', async ({ page }) => {
    await openPage(page, { windows: [], hidden: [], preferences: prefs({ selectedId: '1A2B' }) })
    await expect(status(page)).toHaveText(/No adjustable windows found/)
    await expect(select(page).locator('.el-select__wrapper')).toHaveClass(/is-disabled/)
    for (const name of ['apply-button', 'restore-button', 'utility-button:not(.hide-button)', 'hide-button', 'click-through-button']) {
      await expect(button(page, name)).toBeDisabled()
    }
    await expect(page.locator('.window-hint')).toHaveText('Select refresh to reload open windows')
    await expect(page.locator('.window-meta')).toHaveCount(0)
  })

  test('the drop-down shows title and PID and filters by typed title', async ({ page }) => {
    await openPage(page, standard)
    await select(page).click()
    const options = page.locator('.window-select-popper .window-option:visible')
    await expect(options).toHaveCount(3)
    await expect(options.nth(1).locator('.window-option-pid')).toHaveText(`PID ${BROWSER.process_id}`)
    await page.keyboard.type('mus')
    await expect(options).toHaveText([/Music player/])
    await options.first().click()
    await expect(page.locator('.window-meta .meta-title')).toHaveText('Music player')
    await expect.poll(async () => (await host.preferences(page))?.selectedId).toBe('5E6F')
  })
})

test.describe('window actions', () => {
  test('a preset only moves the value; Apply and Restore report and track the window', async ({ page }) => {
    await openPage(page, standard)
    await page.locator('.preset', { hasText: '55%' }).click()
    await expect(page.locator('.value-display')).toHaveText('55%')
    await expect(page.locator('.preset.active')).toHaveText('55%')
    await expect(page.locator('.opacity-slider [role=slider]')).toHaveAttribute('aria-valuenow', '55')
    await expect(button(page, 'restore-button')).toBeDisabled()
    const before = (await host.calls(page)).length

    await host.hold(page, 'set_window_opacity')
    await button(page, 'apply-button').click()
    await expect(button(page, 'apply-button')).toHaveClass(/is-loading/)
    await expect(button(page, 'apply-button')).toBeDisabled()
    await host.release(page, 'set_window_opacity')
    await expect(status(page)).toHaveText(/Opacity set to 55%/)
    await expect(status(page)).toHaveClass(/status-success/)
    // The shell keeps the record of changed windows for a page that loads again.
    expect((await host.calls(page)).slice(before)).toEqual([
      { command: 'set_window_opacity', args: { id: '1A2B', opacity: 55 } },
      { command: 'shell:session.mark_modified', args: { id: '1A2B', modified: true } },
    ])

    await expect(button(page, 'restore-button')).toBeEnabled()
    await button(page, 'restore-button').click()
    await expect(status(page)).toHaveText(/Window restored to its original state/)
    await expect(button(page, 'restore-button')).toBeDisabled()
    expect((await host.calls(page)).slice(-2)).toEqual([
      { command: 'restore_window_opacity', args: { id: '1A2B' } },
      { command: 'shell:session.mark_modified', args: { id: '1A2B', modified: false } },
    ])
  })

  test('a window the shell says the page changed before can be restored at once', async ({ page }) => {
    await openPage(page, { ...standard, modified: ['1A2B'] })
    await expect(status(page)).toHaveText(/Found 3 windows/)
    await expect(button(page, 'restore-button')).toBeEnabled()
    await button(page, 'restore-button').click()
    await expect(status(page)).toHaveText(/Window restored to its original state/)
    await expect(button(page, 'restore-button')).toBeDisabled()
  })

  test('a refusal from the host is shown as its own message alone', async ({ page }) => {
    await openPage(page, standard)
    await host.failNext(page, 'set_window_opacity', '这个窗口不支持直接设置透明度。', 'opacity_unsupported')
    await button(page, 'apply-button').click()
    await expect(page.locator('.status-text')).toHaveText('This window does not support direct opacity changes.')
    await expect(status(page)).toHaveClass(/status-error/)
    await expect(button(page, 'restore-button')).toBeDisabled()
  })

  test.describe('a long status message can be read whole', () => {
    const cases: Array<[string, string, string, string]> = [
      ['French', 'fr', '无法更改窗口样式；请让工具与目标应用以相同权限运行。', 'style_change_refused'],
      ['German', 'de', '设置窗口置顶失败；请确认工具与目标应用以相同权限运行。', 'topmost_refused'],
      [
        'a long text no row matches',
        'en',
        `HotKey refused: ${'a very long explanation from the service, '.repeat(6)}end`,
        'failed',
      ],
    ]
    for (const [name, language, sentence, code] of cases) {
      test(name, async ({ page }) => {
        await openPage(page, { ...standard, preferences: JSON.stringify({ language }) })
        await host.failNext(page, 'set_window_opacity', sentence, code)
        await button(page, 'apply-button').click()
        const text = page.locator('.status-text')
        await expect(status(page)).toHaveClass(/status-error/)
        const shown = await text.textContent()
        expect(shown!.length).toBeGreaterThan(60)
        // The whole message is the hover text, and two lines are shown before any cut.
        await expect(text).toHaveAttribute('title', shown!)
        const lineHeight = await text.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight))
        const box = (await text.boundingBox())!
        expect(box.height).toBeGreaterThan(lineHeight * 1.5)
        expect(box.height).toBeLessThan(lineHeight * 2.5)
        // The bar stays inside the window and the exit note beside the message.
        const bar = (await status(page).boundingBox())!
        expect(bar.y + bar.height).toBeLessThanOrEqual(690)
        await expect(page.locator('.restore-note')).toBeInViewport()
      })
    }
  })

  test('a failed refresh keeps the list and reports the translated error', async ({ page }) => {
    await openPage(page, standard)
    await host.failNext(page, 'list_windows', '窗口状态锁不可用', 'lock_unavailable')
    await page.locator('.target-card .refresh-button').click()
    await expect(page.locator('.status-text')).toHaveText('Could not read windows: Window state is unavailable')
    await expect(page.locator('.window-meta .meta-title')).toHaveText(EDITOR.title)
  })

  test('Topmost sends the opposite of the listed state and shows the refreshed one', async ({ page }) => {
    await openPage(page, standard)
    await choose(page, 'Browser')
    const topmost = page.locator('.action-row .utility-button:not(.hide-button)')
    await expect(topmost).toHaveText('Unpin window')
    const before = (await host.calls(page)).length
    await topmost.click()
    await expect(page.locator('.status-text')).toHaveText('Window is no longer on top')
    expect((await host.calls(page)).slice(before).map((c) => [c.command, c.args])).toEqual([
      ['set_window_topmost', { id: '3C4D', topmost: false }],
      ['list_windows', undefined],
      ['list_opacity_modes', undefined],
    ])
    await expect(topmost).toHaveText('Keep on top')
    await expect(page.locator('.topmost-tag')).toHaveCount(0)
    await topmost.click()
    await expect(page.locator('.status-text')).toHaveText('Window is now on top')
    await expect(page.locator('.topmost-tag')).toBeVisible()
  })

  test('Hide moves the window to the hidden list and names it', async ({ page }) => {
    await openPage(page, standard)
    await expect(page.locator('.nav-count')).toHaveText('1')
    await button(page, 'hide-button').click()
    await expect(page.locator('.status-text')).toHaveText('“Editor — notes.txt” is hidden. Restore it below.')
    await expect(page.locator('.nav-count')).toHaveText('2')
    await expect(page.locator('.window-meta .meta-title')).toHaveText('Browser')
    await select(page).click()
    await expect(page.locator('.window-select-popper .window-option:visible')).toHaveText([/Browser/, /Music player/])
  })
})

test.describe('hidden windows', () => {
  test('the tab refreshes silently, and Show brings the window back unselected', async ({ page }) => {
    await openPage(page, standard)
    const before = (await host.calls(page)).length
    await page.locator('.module-tab', { hasText: 'Hidden windows' }).click()
    await expect(page.locator('.page-panel.hidden-page')).toBeVisible()
    await expect.poll(async () => (await host.commands(page)).slice(before)).toEqual(['list_hidden_windows'])
    await expect(page.locator('.status-text')).toHaveText('Found 3 windows')
    await expect(page.locator('.hidden-heading .hidden-count')).toHaveText('1')
    const row = page.locator('.hidden-window-row')
    await expect(row.locator('.hidden-window-title')).toHaveText('Team chat')
    await expect(row.locator('.hidden-window-pid')).toHaveText(`PID ${CHAT.process_id}`)
    await page.screenshot({ path: `${SHOTS}hidden.png`, animations: 'disabled' })

    await host.hold(page, 'restore_hidden_window')
    await row.locator('.hidden-restore-button').click()
    await expect(row.locator('.hidden-restore-button')).toHaveClass(/is-loading/)
    await host.release(page, 'restore_hidden_window')
    await expect(page.locator('.status-text')).toHaveText('“Team chat” has been restored')
    await expect(page.locator('.hidden-window-row')).toHaveCount(0)
    await expect(page.locator('.hidden-empty')).toHaveText('No hidden windows')
    await expect(page.locator('.nav-count')).toHaveCount(0)

    await page.locator('.module-tab', { hasText: 'Window control' }).click()
    await expect(page.locator('.window-meta .meta-title')).toHaveText(EDITOR.title)
    await select(page).click()
    await expect(page.locator('.window-select-popper .window-option:visible')).toHaveText([
      /Editor/,
      /Browser/,
      /Music player/,
      /Team chat/,
    ])
  })

  test('a failed Show reports the host sentence, then re-reads the list', async ({ page }) => {
    await openPage(page, standard)
    await page.locator('.module-tab', { hasText: 'Hidden windows' }).click()
    await host.failNext(page, 'restore_hidden_window', '窗口已经关闭，请刷新列表。', 'hidden_window_closed')
    const before = (await host.calls(page)).length
    await page.locator('.hidden-restore-button').click()
    await expect(page.locator('.status-text')).toHaveText('The window has closed. Refresh the list.')
    await expect.poll(async () => (await host.commands(page)).slice(before)).toEqual([
      'restore_hidden_window',
      'list_hidden_windows',
    ])
  })

  test('the refresh button announces a count but leaves an empty list unannounced', async ({ page }) => {
    await openPage(page, { ...standard, hidden: [] })
    await page.locator('.module-tab', { hasText: 'Hidden windows' }).click()
    await expect(page.locator('.hidden-heading .hidden-count')).toHaveText('0')
    await page.locator('.hidden-card .refresh-button').click()
    await expect.poll(async () => (await host.commands(page)).filter((c) => c === 'list_hidden_windows')).toHaveLength(3)
    await expect(page.locator('.status-text')).toHaveText('Found 3 windows')

    await host.failNext(page, 'list_hidden_windows', '窗口状态锁不可用', 'lock_unavailable')
    await page.locator('.hidden-card .refresh-button').click()
    await expect(page.locator('.status-text')).toHaveText('Could not read hidden windows: Window state is unavailable')
  })
})

test.describe('appearance', () => {
  test('theme follows the system until the button pins one', async ({ page }) => {
    await openPage(page, { ...standard, preferences: prefs({ selectedId: '3C4D' }) })
    const html = page.locator('html')
    await expect(html).not.toHaveClass(/dark/)
    await expect(page.locator('.theme-button')).toHaveAttribute('aria-label', 'Switch to dark mode')
    await page.screenshot({ path: `${SHOTS}light.png`, animations: 'disabled' })

    await page.emulateMedia({ colorScheme: 'dark' })
    await expect(html).toHaveClass(/dark/)
    await expect(page.locator('.theme-button')).toHaveAttribute('aria-label', 'Switch to light mode')
    await page.emulateMedia({ colorScheme: 'light' })
    await expect(html).not.toHaveClass(/dark/)

    await page.locator('.theme-button').click()
    await expect(html).toHaveClass(/dark/)
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.emulateMedia({ colorScheme: 'light' })
    await expect(html).toHaveClass(/dark/)
    await expect.poll(async () => (await host.preferences(page))?.themeMode).toBe('dark')
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur())
    await page.mouse.move(0, 0)
    await page.screenshot({ path: `${SHOTS}dark.png`, animations: 'disabled' })
  })

  test('dark mode changes colours only', async ({ page }) => {
    await openPage(page, standard)
    const boxes = () =>
      page.evaluate(() =>
        ['.topbar', '.module-nav', '.target-card', '.opacity-card', '.action-row', '.status-bar'].map((s) => {
          const r = document.querySelector(s)!.getBoundingClientRect()
          return [r.x, r.y, r.width, r.height]
        }),
      )
    const light = await boxes()
    await page.emulateMedia({ colorScheme: 'dark' })
    await expect(page.locator('html')).toHaveClass(/dark/)
    expect(await boxes()).toEqual(light)
  })

  test('Arabic turns the page right to left while the slider still grows to the right', async ({ page }) => {
    await openPage(page, standard)
    await page.locator('.language-select').click()
    await page.locator('.el-select-dropdown__item', { hasText: 'العربية' }).click()
    const html = page.locator('html')
    await expect(html).toHaveAttribute('dir', 'rtl')
    await expect(html).toHaveAttribute('lang', 'ar')
    await expect(page.locator('.status-text')).toHaveText('جاهز')
    await expect.poll(async () => (await host.calls(page)).filter((c) => c.command === 'set_tray_locale').at(-1)?.args).toEqual({
      showLabel: 'إظهار النافذة الرئيسية',
      quitLabel: 'إنهاء',
      tooltip: 'Tarnly — إخفاء النوافذ',
      language: 'ar',
      clickThroughForms: {
        zero: 'تمرير النقرات: لا نوافذ — إيقاف الكل',
        one: 'تمرير النقرات: نافذة واحدة — إيقاف الكل',
        two: 'تمرير النقرات: نافذتان — إيقاف الكل',
        few: 'تمرير النقرات: {count} نوافذ — إيقاف الكل',
        many: 'تمرير النقرات: {count} نافذة — إيقاف الكل',
        other: 'تمرير النقرات: {count} نافذة — إيقاف الكل',
      },
      restoreAllLabel: 'إعادة كل النوافذ كما كانت',
      hiddenMoreForms: {
        zero: '…ولا نوافذ مخفية أخرى',
        one: '…ونافذة مخفية أخرى',
        two: '…ونافذتان مخفيتان أخريان',
        few: '…و{count} نوافذ مخفية أخرى',
        many: '…و{count} نافذة مخفية أخرى',
        other: '…و{count} نافذة مخفية أخرى',
      },
    })
    expect((await host.calls(page)).filter((c) => c.command === 'shell:window.set_title').at(-1)?.args).toEqual({
      title: 'Tarnly — إخفاء النوافذ',
    })
    // The brand sits on the right in a mirrored page.
    const brand = await page.locator('.brand').boundingBox()
    expect(brand!.x).toBeGreaterThan(380)

    const knob = page.locator('.opacity-slider .el-slider__button-wrapper')
    const runway = await page.locator('.opacity-slider .el-slider__runway').boundingBox()
    await page.locator('.preset', { hasText: '55%' }).click()
    const low = (await knob.boundingBox())!.x
    await page.locator('.preset', { hasText: '85%' }).click()
    const high = (await knob.boundingBox())!.x
    expect(high).toBeGreaterThan(low)
    const bar = await page.locator('.opacity-slider .el-slider__bar').boundingBox()
    expect(Math.abs(bar!.x - runway!.x)).toBeLessThan(1)
    await page.screenshot({ path: `${SHOTS}arabic.png`, animations: 'disabled' })

    await page.locator('.language-select').click()
    await page.locator('.el-select-dropdown__item', { hasText: 'Deutsch' }).click()
    await expect(html).toHaveAttribute('dir', 'ltr')
    await expect(page.locator('.status-text')).toHaveText('Bereit')
    // The component kit's own texts follow the language too.
    await select(page).click()
    await page.keyboard.type('zzz')
    await expect(page.locator('.window-select-popper .el-select-dropdown__empty')).toHaveText('Nichts gefunden.')
  })

  test('at 700px the five tabs share the strip equally', async ({ page }) => {
    await page.setViewportSize({ width: 700, height: 690 })
    await openPage(page, standard)
    const widths = await page.locator('.module-tab').evaluateAll((tabs) => tabs.map((t) => t.getBoundingClientRect().width))
    expect(widths).toHaveLength(5)
    for (const w of widths) expect(Math.abs(w - widths[0])).toBeLessThan(0.5)
    const strip = await page.locator('.module-nav').boundingBox()
    // Five tabs, four 5px gaps, 3px padding and 1px border on each side.
    expect(widths[0] * 5 + 20 + 8).toBeCloseTo(strip!.width, 0)
    const shell = await page.locator('.app-shell').evaluate((el) => getComputedStyle(el).padding)
    expect(shell).toBe('8px 12px 6px')
    await page.screenshot({ path: `${SHOTS}narrow-700.png`, animations: 'disabled' })
  })
})

test('click-through: on for the selected window, listed with a count, and all turned off at once', async ({ page }) => {
  await openPage(page, { ...standard, preferences: prefs({ selectedId: PLAYER.id }) })
  const toggle = button(page, 'click-through-button')
  await expect(toggle).toHaveText('Click-through')
  await toggle.click()
  await expect(status(page)).toHaveText(/Clicks now pass through “Music player”/)
  await expect(toggle).toHaveText('Take clicks again')
  const row = page.locator('.click-through-row')
  await expect(row.locator('.click-through-count')).toHaveText('1 window lets clicks through')
  await expect(row.locator('.click-through-titles')).toHaveText('Music player')
  expect((await host.model(page)).clickThrough).toEqual([PLAYER.id])

  await row.locator('.click-through-clear').click()
  await expect(status(page)).toHaveText(/Every window takes its clicks again/)
  await expect(row).toHaveCount(0)
  expect((await host.model(page)).clickThrough).toEqual([])
})

test('click-through: a window a previous page left click-through is listed at start', async ({ page }) => {
  await openPage(page, { ...standard, clickThrough: [EDITOR.id, BROWSER.id] })
  await expect(page.locator('.click-through-count')).toHaveText('2 windows let clicks through')
})

test('click-through: not offered where the desktop cannot do it', async ({ page }) => {
  await openPage(page, { ...standard, noClickThrough: true, preferences: prefs({ selectedId: PLAYER.id }) })
  await expect(status(page)).toHaveText(/Found 3 windows/)
  await expect.poll(() => host.commands(page)).toContain('abilities')
  await expect(button(page, 'click-through-button')).toHaveCount(0)
})

test('opacity mode: each choice reaches the host and the window list, and is announced', async ({ page }) => {
  await openPage(page, { ...standard, preferences: prefs({ selectedId: PLAYER.id }) })
  const group = page.getByRole('radiogroup', { name: 'How opacity shows' })
  await expect(group.getByRole('radio', { name: 'Always' })).toBeChecked()
  const cases = [
    { label: 'Opaque under the pointer', mode: 'pointer' },
    { label: 'Opaque while active', mode: 'active' },
    { label: 'Always', mode: 'fixed' },
  ]
  for (const { label, mode } of cases) {
    await group.locator('label', { hasText: label }).click()
    await expect(status(page)).toContainText(`“Music player”: ${label}.`)
    await expect(group.getByRole('radio', { name: label })).toBeChecked()
    const calls = (await host.calls(page)).filter((c) => c.command === 'set_window_opacity_mode')
    expect(calls.at(-1)?.args).toEqual({ id: PLAYER.id, mode })
    expect((await host.model(page)).opacityModes[PLAYER.id]).toBe(mode)
  }
})

test('opacity mode: the modes a desktop cannot follow are disabled, and its refusal is translated', async ({ page }) => {
  await openPage(page, {
    ...standard,
    follow: { pointer: false, active: false },
    preferences: prefs({ selectedId: PLAYER.id }),
  })
  await expect.poll(() => host.commands(page)).toContain('abilities')
  const group = page.getByRole('radiogroup', { name: 'How opacity shows' })
  for (const [label, enabled] of [
    ['Always', true],
    ['Opaque under the pointer', false],
    ['Opaque while active', false],
  ] as const) {
    const radio = group.getByRole('radio', { name: label })
    if (enabled) await expect(radio).toBeEnabled()
    else await expect(radio).toBeDisabled()
  }
  // Should a mode still be asked for (another page, the command line), the sentence is translated.
  const refusal = await page.evaluate(() => {
    const shell = (window as unknown as { tarnly: { invoke(command: string, args: object): Promise<unknown> } }).tarnly
    return shell.invoke('set_window_opacity_mode', { id: '5E6F', mode: 'active' }).then(
      () => '',
      (error: unknown) => String(error),
    )
  })
  expect(refusal).toBe('这个桌面不能让窗口的透明度跟随鼠标或焦点。')
})
