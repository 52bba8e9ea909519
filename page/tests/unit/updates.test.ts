import { describe, expect, it } from 'vitest'
import { AUTO_CHECK_DELAY_MS, progressAfter } from '../../src/composables/useUpdates'
import type { DownloadEvent, UpdateOffer } from '../../src/host'
import { win } from '../support/fake-host'
import { HOST_VERSION, pageOn } from '../support/page'

const offer = (rid: number, version: string, body?: string): UpdateOffer => ({
  rid,
  version,
  currentVersion: '0.3.0',
  ...(body === undefined ? {} : { body }),
  rawJson: {},
})

async function started() {
  const setup = pageOn([win('A1', 'Editor')])
  await setup.page.start()
  return setup
}

describe('progress', () => {
  it.each([
    [0, 333333, 1000000, 33],
    [33, 666666, 1000000, 67],
    [67, 999999, 1000000, 100],
    [0, 5, 1000, 1], // 0.5 rounds up
    [0, 2000, 1000, 100],
    [42, 5000, 0, 42],
  ])('from %i with %i of %i bytes → %i', (current, received, total, expected) => {
    expect(progressAfter(current, received, total)).toBe(expected)
  })
})

describe('log file', () => {
  it('is asked for when the view wants it, not at start-up, and empty when the shell has none', async () => {
    for (const logFile of ['/home/u/.local/state/com.plover.tarnly/tarnly.log', '']) {
      const { page, fake } = await started()
      expect(fake.commands()).not.toContain('shell:app.log_file')
      fake.model.logFile = logFile
      await page.updates.learnLogFile()
      expect(fake.commands()).toContain('shell:app.log_file')
      expect(page.state.update.logFile).toBe(logFile)
    }
  })
})

describe('check', () => {
  it('runs once by itself 1800 ms after start-up, not after tear-down', async () => {
    const { page, fake, clock } = await started()
    expect([...clock.pending.values()].map((t) => t.ms)).toEqual([AUTO_CHECK_DELAY_MS])
    expect(fake.commands()).not.toContain('shell:updater.check')
    clock.runAll()
    await vi_flush()
    expect(fake.calls.filter((c) => c.command === 'shell:updater.check')).toEqual([{ command: 'shell:updater.check', args: { timeout: 12000 } }])
    expect(page.state.update.state).toBe('latest')

    const other = await started()
    other.page.stop()
    expect(other.clock.pending.size).toBe(0)
  })

  it('a build without an update server never checks, neither by itself nor on Check', async () => {
    const setup = pageOn([win('A1', 'Editor')])
    setup.fake.model.updateServer = false
    await setup.page.start()
    expect(setup.page.state.update.serverConfigured).toBe(false)
    expect(setup.clock.pending.size).toBe(0)
    await setup.page.updates.check()
    expect(setup.fake.commands()).not.toContain('shell:updater.check')
    expect(setup.page.state.update.state).toBe('idle')
    expect(setup.page.state.busy.update).toBe(false)
  })

  it('a shell that cannot answer the question is taken to have a server', async () => {
    const setup = pageOn([win('A1', 'Editor')])
    setup.fake.failNext('shell:updater.configured', 'command shell:updater.configured not found')
    await setup.page.start()
    expect(setup.page.state.update.serverConfigured).toBe(true)
    expect([...setup.clock.pending.values()].map((t) => t.ms)).toEqual([AUTO_CHECK_DELAY_MS])
  })

  it('an offer is shown with its notes; Check again releases it first', async () => {
    const { page, fake } = await started()
    fake.model.offers.push(offer(7, '0.4.0', 'Faster.\nSmaller.'), null)
    await page.updates.check()
    expect(page.state.update).toMatchObject({
      state: 'available',
      currentVersion: HOST_VERSION,
      offeredVersion: '0.4.0',
      releaseNotes: 'Faster.\nSmaller.',
      progress: 0,
    })
    const before = fake.calls.length
    await page.updates.check()
    expect(fake.commands().slice(before)).toEqual(['shell:resources.close', 'shell:app.version', 'shell:updater.check'])
    expect(fake.model.released).toEqual([7])
    expect(page.state.update).toMatchObject({ state: 'latest', offeredVersion: '', releaseNotes: '' })
  })

  it('a failed check shows the text as it comes and keeps the old notes', async () => {
    const { page, fake } = await started()
    fake.model.offers.push(offer(3, '0.4.0', 'Notes'))
    await page.updates.check()
    fake.failNext('shell:updater.check', 'request timed out after 12000 ms')
    await page.updates.check()
    expect(page.state.update).toMatchObject({
      state: 'error',
      errorText: 'request timed out after 12000 ms',
      offeredVersion: '0.4.0',
      releaseNotes: 'Notes',
    })
    expect(page.state.busy.update).toBe(false)
    expect(page.state.status.text).toBe('Found 1 window')
  })

  it.each([
    ['shell:app.version', 'shell operation app.version is not allowed'],
    ['shell:resources.close', 'resource id 9 is invalid'],
  ] as const)('a failure of %s fails the check', async (name, text) => {
    const { page, fake } = await started()
    fake.model.offers.push(offer(9, '0.4.0'), offer(10, '0.4.1'))
    await page.updates.check()
    fake.failNext(name, text)
    await page.updates.check()
    expect(page.state.update).toMatchObject({ state: 'error', errorText: text })
    expect(fake.commands()).not.toContain('shell:updater.download_and_install')
    // The offer is gone either way, so the next check starts clean.
    await page.updates.check()
    expect(page.state.update).toMatchObject({ state: 'available', offeredVersion: '0.4.1' })
  })

  it('an offer without notes leaves them empty; a busy check ignores a second press', async () => {
    const { page, fake } = await started()
    fake.model.offers.push(offer(1, '0.5.0'))
    fake.hold('shell:updater.check')
    const running = page.updates.check()
    await page.updates.check()
    await vi_flush()
    fake.release('shell:updater.check')
    await running
    expect(fake.calls.filter((c) => c.command === 'shell:updater.check')).toHaveLength(1)
    expect(page.state.update.releaseNotes).toBe('')
  })
})

describe('download and install', () => {
  async function offered() {
    const setup = await started()
    setup.fake.model.offers.push(offer(5, '0.4.0'))
    await setup.page.updates.check()
    return setup
  }

  it('333333-byte pieces of 1000000 show 33, 67, 100, then installing', async () => {
    const { page, fake } = await offered()
    void page.updates.install()
    expect(fake.calls.at(-1)).toEqual({ command: 'shell:updater.download_and_install', args: { rid: 5, timeout: 120000 } })
    expect(page.state.update).toMatchObject({ state: 'downloading', progress: 0 })
    const emit = (event: DownloadEvent) => fake.emit('updater-progress', event)
    emit({ event: 'Started', data: { contentLength: 1000000 } })
    const seen = [1, 2, 3].map(() => {
      emit({ event: 'Progress', data: { chunkLength: 333333 } })
      return page.state.update.progress
    })
    expect(seen).toEqual([33, 67, 100])
    emit({ event: 'Progress', data: { chunkLength: 1 } })
    expect(page.state.update.progress).toBe(100)
    emit({ event: 'Finished' })
    expect(page.state.update).toMatchObject({ state: 'installing', progress: 100 })
    expect(page.state.busy.update).toBe(true)
  })

  it('without a total the bar stays at 0 until the end', async () => {
    const { page, fake } = await offered()
    void page.updates.install()
    const emit = (event: DownloadEvent) => fake.emit('updater-progress', event)
    emit({ event: 'Started', data: { contentLength: null } })
    emit({ event: 'Progress', data: { chunkLength: 400000 } })
    emit({ event: 'Progress', data: { chunkLength: 600000 } })
    expect(page.state.update.progress).toBe(0)
  })

  it('a failure shows its text, frees the buttons and keeps the offer for the next check to release', async () => {
    const { page, fake } = await offered()
    const running = page.updates.install()
    await page.updates.install()
    expect(fake.calls.filter((c) => c.command === 'shell:updater.download_and_install')).toHaveLength(1)
    fake.failDownload('signature verification failed')
    await running
    expect(page.state.update).toMatchObject({ state: 'error', errorText: 'signature verification failed' })
    expect(page.state.busy.update).toBe(false)
    expect(fake.model.released).toEqual([])
    await page.updates.check()
    expect(fake.model.released).toEqual([5])
  })

  it('tear-down releases a held offer and ignores a failing release', async () => {
    const { page, fake } = await offered()
    page.stop()
    expect(fake.model.released).toEqual([5])
    const other = await offered()
    other.fake.failNext('shell:resources.close', 'gone')
    expect(() => other.page.stop()).not.toThrow()
    await vi_flush()
  })

  it('Install does nothing without an offer', async () => {
    const { page, fake } = await started()
    await page.updates.install()
    expect(fake.commands()).not.toContain('shell:updater.download_and_install')
    expect(page.state.update.state).toBe('idle')
  })
})

/** Lets the promise chains the page started settle. */
async function vi_flush() {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}
