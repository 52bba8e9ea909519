import { describe, expect, it } from 'vitest'
import { createHost, type Bridge, type DownloadEvent, type ShortcutEvent } from '../../src/host'

function fakeBridge(answers: Record<string, unknown> = {}) {
  const calls: Array<[string, unknown]> = []
  const listeners = new Map<string, Set<(payload: unknown) => void>>()
  let failDownload: (text: string) => void = () => {}
  const bridge: Bridge = {
    invoke(command, args) {
      calls.push([command, args])
      if (command === 'shell:updater.download_and_install')
        return new Promise((_resolve, reject) => (failDownload = reject))
      return Promise.resolve(answers[command] ?? null)
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event)!.add(handler)
      return () => listeners.get(event)!.delete(handler)
    },
  }
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload))
  return { bridge, calls, emit, listeners, fail: (text: string) => failDownload(text) }
}

describe('host calls for hotkeys and updates', () => {
  it.each([
    ['registerShortcut', ['Ctrl+H'], 'shell:global_shortcut.register', { shortcut: 'Ctrl+H' }],
    [
      'registerShortcut',
      ['Ctrl+H', { action: 'hide', scope: 'window', target: 'A1' }],
      'shell:global_shortcut.register',
      { shortcut: 'Ctrl+H', action: 'hide', scope: 'window', target: 'A1' },
    ],
    ['unregisterShortcut', ['Ctrl+H'], 'shell:global_shortcut.unregister', { shortcut: 'Ctrl+H' }],
    ['markModified', ['A1', true], 'shell:session.mark_modified', { id: 'A1', modified: true }],
    ['modifiedWindows', [], 'shell:session.modified_windows', undefined],
    ['hideProgramWindows', ['c:\\a.exe'], 'hide_program_windows', { programPath: 'c:\\a.exe' }],
    ['showProgramWindows', ['c:\\a.exe'], 'show_program_windows', { programPath: 'c:\\a.exe' }],
    ['checkUpdate', [12000], 'shell:updater.check', { timeout: 12000 }],
    ['releaseResource', [3], 'shell:resources.close', { rid: 3 }],
  ] as const)('%s sends %s', async (method, args, command, sent) => {
    const fake = fakeBridge()
    const host = createHost(() => fake.bridge)
    await (host[method] as (...a: unknown[]) => Promise<unknown>)(...args)
    expect(fake.calls).toEqual([[command, sent]])
  })

  it('a check without an offer answers null', async () => {
    const host = createHost(() => fakeBridge({ 'shell:updater.check': undefined }).bridge)
    expect(await host.checkUpdate(1)).toBeNull()
  })

  it('download events reach the caller only while the download runs', async () => {
    const fake = fakeBridge()
    const host = createHost(() => fake.bridge)
    const seen: DownloadEvent[] = []
    const running = host.downloadAndInstall(8, 120000, (e) => seen.push(e))
    expect(fake.calls).toEqual([['shell:updater.download_and_install', { rid: 8, timeout: 120000 }]])
    fake.emit('updater-progress', { event: 'Started', data: { contentLength: 10 } })
    fake.fail('offline')
    await expect(running).rejects.toBe('offline')
    fake.emit('updater-progress', { event: 'Finished' })
    expect(seen).toEqual([{ event: 'Started', data: { contentLength: 10 } }])
    expect(fake.listeners.get('updater-progress')!.size).toBe(0)
  })

  it('shortcut events arrive until unsubscribed', () => {
    const fake = fakeBridge()
    const seen: ShortcutEvent[] = []
    const stop = createHost(() => fake.bridge).onShortcut((e) => seen.push(e))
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
