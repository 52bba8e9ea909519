import { describe, expect, it } from 'vitest'
import { createHost, type DownloadEvent, type ShortcutEvent } from '../../src/host'
import { HostFailure } from '../../src/errors'
import { hostOn } from '../support/page'

describe('host calls for hotkeys and updates', () => {
  it.each([
    ['registerShortcut', ['Ctrl+H'], 'shell:global_shortcut.register', { shortcut: 'Ctrl+H' }],
    [
      'registerShortcut',
      ['Ctrl+H', { action: 'hide', scope: 'window', target: 'A1' }],
      'shell:global_shortcut.register',
      { shortcut: 'Ctrl+H', action: 'hide', scope: 'window', target: 'A1' },
    ],
    ['unregisterShortcut', ['Ctrl+J'], 'shell:global_shortcut.unregister', { shortcut: 'Ctrl+J' }],
    ['markModified', ['A1', true], 'shell:session.mark_modified', { id: 'A1', modified: true }],
    ['modifiedWindows', [], 'shell:session.modified_windows', undefined],
    ['hideProgramWindows', ['c:\\a.exe'], 'hide_program_windows', { programPath: 'c:\\a.exe' }],
    ['showProgramWindows', ['c:\\a.exe'], 'show_program_windows', { programPath: 'c:\\a.exe' }],
    ['checkUpdate', [12000], 'shell:updater.check', { timeout: 12000 }],
    ['releaseResource', [3], 'shell:resources.close', { rid: 3 }],
  ] as const)('%s sends %s', async (method, args, command, sent) => {
    const { fake, host } = hostOn({})
    // Held already, so that releasing it succeeds.
    fake.model.registered.push('Ctrl+J')
    await (host[method] as (...a: unknown[]) => Promise<unknown>)(...args)
    expect(fake.calls).toEqual([{ command, args: sent }])
  })

  it('a check without an offer answers null, also when the shell answers nothing', async () => {
    expect(await hostOn({}).host.checkUpdate(1)).toBeNull()
    const silent = createHost(() => ({ invoke: async () => undefined }))
    expect(await silent.checkUpdate(1)).toBeNull()
  })

  it('download events reach the caller only while the download runs', async () => {
    const { fake, host } = hostOn({})
    const seen: DownloadEvent[] = []
    const running = host.downloadAndInstall(8, 120000, (e) => seen.push(e))
    expect(fake.calls).toEqual([{ command: 'shell:updater.download_and_install', args: { rid: 8, timeout: 120000 } }])
    fake.emit('updater-progress', { event: 'Started', data: { contentLength: 10 } })
    fake.failDownload('offline')
    await expect(running).rejects.toEqual(new HostFailure('offline', 'failed'))
    fake.emit('updater-progress', { event: 'Finished' })
    expect(seen).toEqual([{ event: 'Started', data: { contentLength: 10 } }])
    expect(fake.listenerCount('updater-progress')).toBe(0)
  })

  it('shortcut events arrive until unsubscribed', () => {
    const { fake, host } = hostOn({})
    const seen: ShortcutEvent[] = []
    const stop = host.onShortcut((e) => seen.push(e))
    fake.emit('global-shortcut', { shortcut: 'Alt+1', state: 'Pressed' })
    stop()
    fake.emit('global-shortcut', { shortcut: 'Alt+1', state: 'Released' })
    expect(seen).toEqual([{ shortcut: 'Alt+1', state: 'Pressed' }])
  })

  it('without a bridge calls fail and listening is a no-op', async () => {
    const host = createHost(() => undefined)
    await expect(host.registerShortcut('Ctrl+H')).rejects.toThrow('host bridge unavailable')
    expect(() => host.onShortcut(() => {})()).not.toThrow()
  })
})
