import { nextTick } from 'vue'
import { describe, expect, it, vi } from 'vitest'
import { bindingKey, displayName, parseBindings } from '../../src/hotkeys'
import type { HotkeyBinding } from '../../src/state'
import { win, type FakeHost } from '../support/fake-host'
import { pageOn } from '../support/page'

const KEY = 'window-opacity-program-hotkeys'
const EDITOR_PATH = 'c:\\program files\\editor\\editor.exe'
const BROWSER_PATH = 'c:\\program files\\browser\\browser.exe'

function binding(extra: Partial<HotkeyBinding> = {}): HotkeyBinding {
  return {
    programPath: EDITOR_PATH,
    programName: 'editor.exe',
    scope: 'program',
    windowTitle: '',
    hideShortcut: '',
    showShortcut: '',
    ...extra,
  }
}

describe('stored bindings on load', () => {
  it.each([
    ['absent', null],
    ['not JSON', '[{'],
    ['an object', '{"programPath":"x"}'],
    ['a number', '7'],
  ])('%s gives an empty list', (_name, raw) => {
    expect(parseBindings(raw)).toEqual([])
  })

  it('drops entries without a non-empty text path and keeps the rest as stored', () => {
    const raw = JSON.stringify([
      null,
      'c:\\x.exe',
      ['c:\\x.exe'],
      {},
      { programPath: '' },
      { programPath: 7 },
      { programPath: 'c:\\a.exe', scope: 'window', windowTitle: 'Doc', hideShortcut: 'Ctrl+H', extra: 1 },
    ])
    expect(parseBindings(raw)).toEqual([
      { programPath: 'c:\\a.exe', scope: 'window', windowTitle: 'Doc', hideShortcut: 'Ctrl+H', extra: 1 },
    ])
  })

  it.each([
    ['window', 'window'],
    ['program', 'program'],
    ['Window', 'program'],
    ['WINDOW', 'program'],
    [undefined, 'program'],
    [3, 'program'],
  ])('scope %s loads as %s', (scope, expected) => {
    expect(parseBindings(JSON.stringify([{ programPath: 'p', scope }]))[0].scope).toBe(expected)
  })

  it.each([
    ['Doc', 'Doc'],
    [5, ''],
    [null, ''],
    [undefined, ''],
  ])('window title %s loads as %j', (windowTitle, expected) => {
    expect(parseBindings(JSON.stringify([{ programPath: 'p', windowTitle }]))[0].windowTitle).toBe(expected)
  })
})

describe('binding key and display name', () => {
  it('program bindings ignore the window title; window bindings keep it', () => {
    expect(bindingKey(binding({ windowTitle: 'stale' }))).toBe(JSON.stringify([EDITOR_PATH, 'program', '']))
    expect(bindingKey(binding({ scope: 'window', windowTitle: 'Doc' }))).toBe(
      JSON.stringify([EDITOR_PATH, 'window', 'Doc']),
    )
  })

  it.each([
    [{ programName: 'editor.exe' }, 'editor.exe'],
    [{ programName: '', programPath: 'c:\\apps\\notes.exe' }, 'notes.exe'],
    [{ programName: '', programPath: '/usr/bin/gedit' }, 'gedit'],
    [{ programName: '', programPath: 'c:\\apps\\' }, 'c:\\apps\\'],
    [{ programName: 'editor.exe', scope: 'window', windowTitle: 'Doc' }, 'editor.exe — Doc'],
    [{ programName: '', programPath: 'c:\\x\\y.exe', scope: 'window', windowTitle: '' }, 'y.exe — '],
  ] as Array<[Partial<HotkeyBinding>, string]>)('%j → %s', (extra, name) => {
    expect(displayName(binding(extra))).toBe(name)
  })
})

const EDITOR = win('A1', 'Editor')
const EDITOR_TWO = win('A2', 'Editor')
const BROWSER = win('B2', 'Browser')
const NO_PATH = win('C3', 'System', { program_path: '' })

async function started(stored: HotkeyBinding[] = [], windows = [EDITOR, BROWSER, NO_PATH], hidden = [win('D4', 'Chat')]) {
  const setup = pageOn(windows, hidden, { stored: { [KEY]: JSON.stringify(stored) } })
  await setup.page.start()
  await nextTick()
  return setup
}

/** A press of a registered shortcut arriving from the shell. */
const press = (fake: FakeHost, shortcut: string, extra: object = {}) =>
  fake.emit('global-shortcut', { shortcut, state: 'Pressed', ...extra })

const record = (store: { data: Map<string, string> }) => JSON.parse(store.data.get(KEY) ?? 'null')

describe('loading the edited shortcuts', () => {
  it('follows the selected window and the scope, exactly', async () => {
    const stored = [
      binding({ scope: 'window', windowTitle: 'Editor', hideShortcut: 'Ctrl+1', showShortcut: 'Ctrl+2' }),
      binding({ hideShortcut: 'Alt+H' }),
      binding({ programPath: EDITOR_PATH.toUpperCase(), hideShortcut: 'Alt+J' }),
    ]
    const { page } = await started(stored)
    expect([page.state.editedHideShortcut, page.state.editedShowShortcut]).toEqual(['Ctrl+1', 'Ctrl+2'])
    page.state.bindingScope = 'program'
    await nextTick()
    expect([page.state.editedHideShortcut, page.state.editedShowShortcut]).toEqual(['Alt+H', ''])
    page.state.selectedId = 'B2'
    await nextTick()
    expect([page.state.editedHideShortcut, page.state.editedShowShortcut]).toEqual(['', ''])
  })

  it('discards an unsaved recording when the title of the selected window changes', async () => {
    const { page, fake } = await started([binding({ scope: 'window', windowTitle: 'Editor', hideShortcut: 'Ctrl+1' })])
    page.state.editedHideShortcut = 'Ctrl+9'
    page.capture.startRecording('show')
    fake.model.windows[0] = { ...EDITOR, title: 'Editor*' }
    await page.control.refreshWindows(false)
    await nextTick()
    expect(page.state.editedHideShortcut).toBe('')
    expect(page.state.captureSlot).toBe('')
  })
})

describe('Save', () => {
  it('registers, stores the binding in member order and names it', async () => {
    const { page, fake, store } = await started()
    expect(store.data.has(KEY)).toBe(true) // seeded, and not rewritten at load
    const writesAtLoad = store.writes.filter(([k]) => k === KEY).length
    expect(writesAtLoad).toBe(0)
    page.state.editedHideShortcut = ' Ctrl+Alt+H '
    page.state.editedShowShortcut = 'Ctrl+Alt+S'
    await page.hotkeys.save()
    expect(page.state.status).toEqual({ text: 'Shortcuts saved and enabled for “editor.exe — Editor”', tone: 'success' })
    expect(fake.model.registered).toEqual(['Ctrl+Alt+H', 'Ctrl+Alt+S'])
    await nextTick()
    expect(store.data.get(KEY)).toBe(
      JSON.stringify([
        {
          programPath: EDITOR_PATH,
          programName: 'editor.exe',
          scope: 'window',
          windowTitle: 'Editor',
          hideShortcut: 'Ctrl+Alt+H',
          showShortcut: 'Ctrl+Alt+S',
        },
      ]),
    )
  })

  it('without a program path: pathError, nothing registered', async () => {
    const { page, fake } = await started()
    page.state.selectedId = 'C3'
    page.state.editedHideShortcut = 'Ctrl+H'
    await page.hotkeys.save()
    expect(page.state.status).toEqual({
      text: 'The selected program path cannot be read, so shortcuts cannot be assigned.',
      tone: 'error',
    })
    expect(fake.commands()).not.toContain('shell:global_shortcut.register')
  })

  it.each([
    ['Ctrl+H', 'ctrl+h'],
    ['Ctrl+H', 'Ctrl+H '],
  ])('hide %j and show %j are the same shortcut', async (hide, show) => {
    const { page, fake } = await started()
    page.state.editedHideShortcut = hide
    page.state.editedShowShortcut = show
    await page.hotkeys.save()
    expect(page.state.status).toEqual({ text: 'Hide and show shortcuts must be different', tone: 'error' })
    expect(fake.commands()).not.toContain('shell:global_shortcut.register')
  })

  it('a shortcut of another binding, in any letter case, is refused naming that binding', async () => {
    const { page, fake } = await started([
      binding({ programPath: BROWSER_PATH, programName: '', hideShortcut: 'Alt+1', showShortcut: 'alt+shift+b' }),
    ])
    const before = fake.calls.length
    page.state.editedHideShortcut = 'Alt+Shift+B'
    await page.hotkeys.save()
    expect(page.state.status).toEqual({ text: 'This shortcut is already assigned to browser.exe', tone: 'error' })
    expect(fake.calls.slice(before)).toEqual([])
  })

  it('the binding being edited is no conflict; a changed binding moves to the end', async () => {
    const stored = [
      binding({ hideShortcut: 'Alt+H', showShortcut: 'Alt+S' }),
      binding({ programPath: BROWSER_PATH, hideShortcut: 'Alt+B' }),
    ]
    const { page, fake } = await started(stored)
    page.state.bindingScope = 'program'
    await nextTick()
    page.state.editedShowShortcut = 'alt+h'
    page.state.editedHideShortcut = 'Alt+S'
    await page.hotkeys.save()
    expect(page.state.status.tone).toBe('success')
    expect(page.state.hotkeyBindings.map((b) => [b.programPath, b.hideShortcut, b.showShortcut])).toEqual([
      [BROWSER_PATH, 'Alt+B', ''],
      [EDITOR_PATH, 'Alt+S', 'alt+h'],
    ])
    // The old pair was released before the new pair was taken.
    const program = { scope: 'program', target: EDITOR_PATH }
    expect(fake.calls.filter((c) => c.command.startsWith('shell:global_shortcut.')).slice(-4)).toEqual([
      { command: 'shell:global_shortcut.unregister', args: { shortcut: 'Alt+H' } },
      { command: 'shell:global_shortcut.unregister', args: { shortcut: 'Alt+S' } },
      { command: 'shell:global_shortcut.register', args: { shortcut: 'Alt+S', action: 'hide', ...program } },
      { command: 'shell:global_shortcut.register', args: { shortcut: 'alt+h', action: 'show', ...program } },
    ])
  })

  it('both empty clears the binding of the shown target, also when there is none', async () => {
    const { page, fake, store } = await started([binding({ scope: 'window', windowTitle: 'Editor', hideShortcut: 'Ctrl+1' })])
    page.state.editedHideShortcut = ''
    await page.hotkeys.save()
    expect(page.state.status).toEqual({ text: 'Shortcuts cleared for this program', tone: 'success' })
    expect(page.state.hotkeyBindings).toEqual([])
    expect(fake.model.registered).toEqual([])
    await nextTick()
    expect(record(store)).toEqual([])
    await page.hotkeys.save()
    expect(page.state.status.text).toBe('Shortcuts cleared for this program')
  })

  it('saving an unchanged binding rewrites the record, dropping entries that failed validation', async () => {
    const invalid = [{ programPath: '' }, { programPath: 7 }] as unknown as HotkeyBinding[]
    const { page, store } = await started([invalid[0], binding({ hideShortcut: 'Alt+H' }), invalid[1]])
    page.state.bindingScope = 'program'
    await nextTick()
    expect(page.state.editedHideShortcut).toBe('Alt+H')
    await page.hotkeys.save()
    expect(page.state.status.tone).toBe('success')
    await nextTick()
    expect(store.writes.filter(([k]) => k === KEY)).toHaveLength(1)
    expect(record(store)).toEqual([binding({ hideShortcut: 'Alt+H' })])
  })

  it('clearing a target that has no binding rewrites the record too', async () => {
    const { page, store } = await started([{ programPath: '' } as unknown as HotkeyBinding, binding({ hideShortcut: 'Alt+H' })])
    page.state.editedHideShortcut = ''
    await page.hotkeys.save()
    expect(page.state.status.text).toBe('Shortcuts cleared for this program')
    await nextTick()
    expect(record(store)).toEqual([binding({ hideShortcut: 'Alt+H' })])
  })

  it('a refused registration re-registers the previous binding and leaves the list unchanged', async () => {
    const stored = [binding({ hideShortcut: 'Alt+H', showShortcut: 'Alt+S' })]
    const { page, fake, store } = await started(stored)
    page.state.bindingScope = 'program'
    await nextTick()
    fake.model.taken.push('Ctrl+Alt+T')
    page.state.editedShowShortcut = 'Ctrl+Alt+T'
    await page.hotkeys.save()
    expect(page.state.status).toEqual({
      text: 'Could not register shortcut: the combination Ctrl+Alt+T is already taken by another program',
      tone: 'error',
    })
    expect(page.state.hotkeyBindings).toEqual(stored)
    expect([...fake.model.registered].sort()).toEqual(['Alt+H', 'Alt+S'])
    expect(page.state.busy.savingHotkeys).toBe(false)
    await nextTick()
    expect(store.writes.filter(([k]) => k === KEY)).toEqual([])
    // The previous binding answers presses again.
    press(fake, 'Alt+S')
    await nextTick()
    expect(fake.calls.at(-1)).toEqual({ command: 'show_program_windows', args: { programPath: EDITOR_PATH } })
  })

  it('runs once at a time', async () => {
    const { page, fake } = await started()
    page.state.editedHideShortcut = 'Ctrl+H'
    fake.hold('shell:global_shortcut.register')
    const first = page.hotkeys.save()
    await page.hotkeys.save()
    fake.release('shell:global_shortcut.register')
    await first
    expect(fake.calls.filter((c) => c.command === 'shell:global_shortcut.register')).toHaveLength(1)
  })
})

describe('Remove', () => {
  it('unregisters, drops the binding, clears the shown shortcuts of that target and names it', async () => {
    const { page, fake, store } = await started([
      binding({ scope: 'window', windowTitle: 'Editor', hideShortcut: 'Ctrl+1' }),
      binding({ hideShortcut: 'Ctrl+2' }),
    ])
    expect(page.state.editedHideShortcut).toBe('Ctrl+1')
    await page.hotkeys.remove(page.state.hotkeyBindings[1])
    expect(page.state.editedHideShortcut).toBe('Ctrl+1')
    await page.hotkeys.remove(page.state.hotkeyBindings[0])
    expect(page.state.editedHideShortcut).toBe('')
    expect(page.state.status).toEqual({ text: 'Shortcuts removed for “editor.exe — Editor”', tone: 'success' })
    expect(fake.model.registered).toEqual([])
    await nextTick()
    expect(record(store)).toEqual([])
  })
})

describe('start-up registration', () => {
  it('reports every failure in one status line and keeps the failed bindings', async () => {
    const stored = [
      binding({ scope: 'window', windowTitle: 'Gone', hideShortcut: 'Ctrl+1' }),
      binding({ hideShortcut: 'Ctrl+2', showShortcut: 'Ctrl+3' }),
      binding({ programPath: BROWSER_PATH, programName: 'browser.exe', hideShortcut: 'Ctrl+4', showShortcut: 'Ctrl+5' }),
    ]
    const setup = pageOn([EDITOR, BROWSER], [], { stored: { [KEY]: JSON.stringify(stored) } })
    setup.fake.model.taken.push('Ctrl+5')
    await setup.page.start()
    expect(setup.page.state.status).toEqual({
      text:
        'Some shortcuts could not be enabled: editor.exe — Gone: Error: Window “Gone” was not found. Open it and refresh the list.' +
        '; browser.exe: the combination Ctrl+5 is already taken by another program',
      tone: 'error',
    })
    // The half-registered binding was undone; the good one stands.
    expect(setup.fake.model.registered).toEqual(['Ctrl+2', 'Ctrl+3'])
    expect(setup.page.state.hotkeyBindings).toHaveLength(3)
  })

  it('a window binding finds the first match, open windows before hidden ones', async () => {
    const stored = [binding({ scope: 'window', windowTitle: 'Editor', hideShortcut: 'Ctrl+1', showShortcut: 'Ctrl+2' })]
    const { page, fake } = await started(stored, [BROWSER, EDITOR, EDITOR_TWO], [win('A0', 'Editor')])
    page.state.selectedId = 'A2'
    press(fake, 'Ctrl+1')
    press(fake, 'Ctrl+2')
    await nextTick()
    expect(fake.calls.slice(-2)).toEqual([
      { command: 'hide_window', args: { id: 'A1' } },
      { command: 'restore_hidden_window', args: { id: 'A1' } },
    ])
    expect(page.state.status.tone).toBe('neutral')
  })

  it('a window binding whose window is hidden still registers', async () => {
    const stored = [binding({ scope: 'window', windowTitle: 'Editor', showShortcut: 'Ctrl+2' })]
    const { page, fake } = await started(stored, [BROWSER], [EDITOR])
    expect(page.state.status.text).toBe('Found 1 window')
    press(fake, 'Ctrl+2')
    await nextTick()
    expect(fake.calls.at(-1)).toEqual({ command: 'restore_hidden_window', args: { id: 'A1' } })
  })
})

describe('hotkey presses', () => {
  it('run the program command without waiting and without touching lists or status', async () => {
    const stored = [binding({ hideShortcut: 'Ctrl+Alt+H', showShortcut: 'Ctrl+Alt+S' })]
    const { page, fake, warn } = await started(stored, [EDITOR, EDITOR_TWO, BROWSER], [])
    const before = fake.calls.length
    page.setStatus('untouched')
    press(fake, 'Ctrl+Alt+H', { state: 'Released' })
    press(fake, 'Ctrl+Alt+H')
    await nextTick()
    expect(fake.calls.slice(before)).toEqual([{ command: 'hide_program_windows', args: { programPath: EDITOR_PATH } }])
    expect(fake.model.hidden.map((w) => w.id)).toEqual(['A1', 'A2'])
    expect(page.state.hidden).toEqual([])
    expect(page.state.status.text).toBe('untouched')

    fake.failNext('show_program_windows', 'boom')
    press(fake, 'Ctrl+Alt+S')
    press(fake, 'Ctrl+Alt+X')
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('Hotkey command failed', 'boom'))
    expect(page.state.status.text).toBe('untouched')
  })

  it('a window show press on a shown window only reaches the console', async () => {
    const stored = [binding({ scope: 'window', windowTitle: 'Editor', showShortcut: 'Ctrl+2' })]
    const { page, fake, warn } = await started(stored)
    fake.failNext('restore_hidden_window', '这个窗口不在隐藏列表中。', 'not_in_hidden_list')
    press(fake, 'Ctrl+2')
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('Hotkey command failed', '这个窗口不在隐藏列表中。'))
    expect(page.state.status.text).toBe('Found 3 windows')
  })

  it('registrations carry their action, so the shell can run it on a press', async () => {
    const stored = [
      binding({ scope: 'window', windowTitle: 'Editor', hideShortcut: 'Ctrl+1', showShortcut: 'Ctrl+2' }),
      binding({ programPath: BROWSER_PATH, hideShortcut: 'Ctrl+3', showShortcut: 'Ctrl+4' }),
    ]
    const { fake } = await started(stored)
    expect(fake.model.actions).toEqual({
      'Ctrl+1': { action: 'hide', scope: 'window', target: 'A1' },
      'Ctrl+2': { action: 'show', scope: 'window', target: 'A1' },
      'Ctrl+3': { action: 'hide', scope: 'program', target: BROWSER_PATH },
      'Ctrl+4': { action: 'show', scope: 'program', target: BROWSER_PATH },
    })
  })

  it.each([
    ['succeeded', undefined],
    ['failed', '这个窗口不在隐藏列表中。'],
  ])('a press the shell ran and that %s is not run again', async (_outcome, error) => {
    const stored = [binding({ scope: 'window', windowTitle: 'Editor', hideShortcut: 'Ctrl+1' })]
    const { page, fake, warn } = await started(stored)
    const before = fake.calls.length
    page.setStatus('untouched')
    press(fake, 'Ctrl+1', { ran: true, ...(error === undefined ? {} : { error }) })
    await nextTick()
    await nextTick()
    expect(fake.calls.slice(before)).toEqual([])
    expect(page.state.status.text).toBe('untouched')
    if (error === undefined) expect(warn).not.toHaveBeenCalled()
    else expect(warn).toHaveBeenCalledWith('Hotkey command failed', error)
  })

  it('stop listening at tear-down', async () => {
    const { page, fake } = await started()
    expect(fake.listenerCount('global-shortcut')).toBe(1)
    page.stop()
    expect(fake.listenerCount('global-shortcut')).toBe(0)
  })
})

describe('the click-through shortcut', () => {
  const CT_KEY = 'window-opacity-click-through-hotkey'

  async function startedWith(stored: Record<string, string>) {
    const setup = pageOn([EDITOR, BROWSER], [], { stored })
    await setup.page.start()
    await nextTick()
    return setup
  }

  it('is saved, registered with its action, stored, and a press by a shell that cannot run it clears', async () => {
    const { page, fake, store } = await startedWith({})
    page.capture.startRecording('clickThrough')
    page.capture.onKeyDown({
      code: 'KeyO',
      key: 'o',
      ctrlKey: true,
      altKey: true,
      shiftKey: false,
      preventDefault() {},
      stopImmediatePropagation() {},
    })
    expect(page.state.editedClickThroughShortcut).toBe('Ctrl+Alt+O')
    await page.hotkeys.saveClickThrough()
    expect(page.state.status).toEqual({
      text: 'Ctrl+Alt+O now turns click-through off for every window',
      tone: 'success',
    })
    expect(fake.model.actions['Ctrl+Alt+O']).toEqual({ action: 'clear_click_through' })
    expect(store.data.get(CT_KEY)).toBe('Ctrl+Alt+O')
    fake.model.clickThrough = [EDITOR.id]
    press(fake, 'Ctrl+Alt+O')
    await vi.waitFor(() => expect(fake.model.clickThrough).toEqual([]))
  })

  it.each([
    ['a stored one is registered at start', { [CT_KEY]: 'Ctrl+Alt+O' }, ['Ctrl+Alt+O']],
    ['an unreadable record counts as none', { [CT_KEY]: '' }, []],
  ])('%s', async (_name, stored, registered) => {
    const { page, fake } = await startedWith(stored)
    expect(fake.model.registered).toEqual(registered)
    expect(page.state.editedClickThroughShortcut).toBe(registered[0] ?? '')
  })

  it.each([
    ['one a binding holds', 'Alt+H', 'This shortcut is already assigned to editor.exe'],
    [
      'one another program holds',
      'Ctrl+Alt+T',
      'Could not register shortcut: the combination Ctrl+Alt+T is already taken by another program',
    ],
  ])('refuses %s and keeps the one before', async (_name, shortcut, text) => {
    const { page, fake, store } = await startedWith({
      [KEY]: JSON.stringify([binding({ hideShortcut: 'Alt+H' })]),
      [CT_KEY]: 'Ctrl+Alt+O',
    })
    fake.model.taken.push('Ctrl+Alt+T')
    page.state.editedClickThroughShortcut = shortcut
    await page.hotkeys.saveClickThrough()
    expect(page.state.status).toEqual({ text, tone: 'error' })
    expect(page.state.clickThroughShortcut).toBe('Ctrl+Alt+O')
    expect(fake.model.actions['Ctrl+Alt+O']).toEqual({ action: 'clear_click_through' })
    expect(store.data.get(CT_KEY)).toBe('Ctrl+Alt+O')
  })

  it('a binding may not take it, and Remove lets it go', async () => {
    const { page, fake, store } = await startedWith({ [CT_KEY]: 'Ctrl+Alt+O' })
    page.state.editedHideShortcut = 'Ctrl+Alt+O'
    await page.hotkeys.save()
    expect(page.state.status).toEqual({
      text: 'This shortcut is already assigned to Click-through off for every window',
      tone: 'error',
    })
    await page.hotkeys.removeClickThrough()
    expect(page.state.status).toEqual({ text: 'The click-through shortcut was removed', tone: 'success' })
    expect(fake.model.registered).toEqual([])
    expect(store.data.get(CT_KEY)).toBe('')
  })
})
