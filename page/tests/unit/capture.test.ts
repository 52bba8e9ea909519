import { nextTick } from 'vue'
import { describe, expect, it } from 'vitest'
import { keyName, readKeyPress, type KeyPress } from '../../src/hotkeys'
import { win } from '../support/fake-host'
import { pageOn } from '../support/page'

const press = (code: string, mods = '', key = code): KeyPress => ({
  code,
  key,
  ctrlKey: mods.includes('c'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
})

describe('one key press while recording', () => {
  it.each([
    ['Ctrl with A', press('KeyA', 'c', 'a'), 'Ctrl+A'],
    ['all three modifiers, in their fixed order', press('Digit1', 'sac', '!'), 'Ctrl+Alt+Shift+1'],
    ['a French layout’s A key sits on the US Q', press('KeyQ', 'c', 'a'), 'Ctrl+Q'],
    ['Ctrl with the main-block 1', press('Digit1', 'c', '1'), 'Ctrl+1'],
    ['Ctrl+F4 (no Alt)', press('F4', 'c'), 'Ctrl+F4'],
    ['Ctrl+F24', press('F24', 'c'), 'Ctrl+F24'],
    ['Shift+Space', press('Space', 's', ' '), 'Shift+Space'],
    ['Alt+Shift+F5', press('F5', 'as'), 'Alt+Shift+F5'],
  ])('%s → %s', (_name, key, text) => {
    expect(readKeyPress(key)).toEqual({ kind: 'accept', shortcut: text })
  })

  it.each([
    ['numpad 1', press('Numpad1', 'c', '1'), 'captureKeyError'],
    ['an arrow', press('ArrowUp', 'c'), 'captureKeyError'],
    ['Enter', press('Enter', 'a'), 'captureKeyError'],
    ['punctuation', press('Semicolon', 'c', ';'), 'captureKeyError'],
    ['F25 does not exist', press('F25', 'c'), 'captureKeyError'],
    ['A alone', press('KeyA', '', 'a'), 'captureModifierError'],
    ['Win+A: the logo key is no modifier', { ...press('KeyA', '', 'a'), metaKey: true }, 'captureModifierError'],
    ['Alt+F4', press('F4', 'a'), 'captureAltF4'],
    ['Ctrl+Alt+F4', press('F4', 'ca'), 'captureAltF4'],
    ['Alt+Shift+F4', press('F4', 'as'), 'captureAltF4'],
  ])('%s is refused with %s', (_name, key, reason) => {
    expect(readKeyPress(key)).toEqual({ kind: 'refuse', reason })
  })

  it.each([
    ['ControlLeft', 'Control'],
    ['ShiftRight', 'Shift'],
    ['AltLeft', 'Alt'],
    ['MetaLeft', 'Meta'],
    ['AltRight', 'AltGraph'],
  ])('%s alone keeps recording', (code, key) => {
    expect(readKeyPress(press(code, 'c', key))).toEqual({ kind: 'modifier' })
  })

  it('Escape cancels with or without modifiers', () => {
    expect(readKeyPress(press('Escape', 'cs'))).toEqual({ kind: 'cancel' })
  })

  it.each([
    ['Tab leaves', press('Tab'), { kind: 'leave' }],
    ['Shift+Tab leaves', press('Tab', 's'), { kind: 'leave' }],
    ['Ctrl+Tab is refused', press('Tab', 'c'), { kind: 'refuse', reason: 'captureKeyError' }],
    ['Alt+Tab is refused', press('Tab', 'a'), { kind: 'refuse', reason: 'captureKeyError' }],
  ])('%s', (_name, key, outcome) => {
    expect(readKeyPress(key)).toEqual(outcome)
  })

  it.each([
    ['KeyZ', 'Z'],
    ['Digit0', '0'],
    ['F1', 'F1'],
    ['F19', 'F19'],
    ['Space', 'Space'],
    ['Numpad0', undefined],
    ['KeyAA', undefined],
    ['F0', undefined],
    ['IntlBackslash', undefined],
  ])('key name of %s is %s', (code, name) => {
    expect(keyName(code)).toBe(name)
  })
})

describe('recording on the page', () => {
  async function recording() {
    const setup = pageOn([win('A1', 'Editor')])
    await setup.page.start()
    return setup
  }

  it('records Ctrl then A into the slot and stops; a lone Control passes through', async () => {
    const { page, keys } = await recording()
    page.capture.startRecording('hide')
    expect(page.state.status).toEqual({ text: 'Press a shortcut combination. Press Esc to cancel.', tone: 'neutral' })
    expect(keys.press('ControlLeft', { ctrl: true }, 'Control')).toBe(false)
    expect(page.state.captureSlot).toBe('hide')
    expect(keys.press('KeyA', { ctrl: true }, 'a')).toBe(true)
    expect(page.state.editedHideShortcut).toBe('Ctrl+A')
    expect(page.state.captureSlot).toBe('')
    expect(page.state.status).toEqual({ text: 'Ctrl+A recorded. Select “Save and enable” to apply it.', tone: 'neutral' })
    // Not recording: keys are left alone.
    expect(keys.press('KeyB', { ctrl: true })).toBe(false)
    expect(page.state.editedHideShortcut).toBe('Ctrl+A')
  })

  it('Shift, Ctrl and K in any order give Ctrl+Shift+K', async () => {
    const { page, keys } = await recording()
    page.capture.startRecording('show')
    keys.press('ShiftLeft', { shift: true }, 'Shift')
    keys.press('ControlRight', { shift: true, ctrl: true }, 'Control')
    keys.press('KeyK', { shift: true, ctrl: true }, 'K')
    expect(page.state.editedShowShortcut).toBe('Ctrl+Shift+K')
  })

  it('refusals are consumed, neutral, and keep recording until a good combination', async () => {
    const { page, keys } = await recording()
    page.capture.startRecording('hide')
    expect(keys.press('Numpad1', { ctrl: true }, '1')).toBe(true)
    expect(page.state.status).toEqual({ text: 'Use a letter, number, F1–F24, or Space', tone: 'neutral' })
    expect(keys.press('F4', { alt: true })).toBe(true)
    expect(page.state.status.text).toBe('Alt+F4 closes windows in Windows. Choose another shortcut.')
    expect(keys.press('KeyA', {}, 'a')).toBe(true)
    expect(page.state.status).toEqual({ text: 'A shortcut must include Ctrl, Alt, or Shift', tone: 'neutral' })
    expect(page.state.captureSlot).toBe('hide')
    // The logo key alone records nothing and passes on; with a key it is no modifier.
    expect(keys.press('MetaLeft', {}, 'Meta')).toBe(false)
    expect(keys.press('KeyA', {}, 'a')).toBe(true)
    expect(page.state.status.text).toBe('A shortcut must include Ctrl, Alt, or Shift')
    expect(page.state.editedHideShortcut).toBe('')
    keys.press('Digit1', { ctrl: true }, '1')
    expect(page.state.editedHideShortcut).toBe('Ctrl+1')
  })

  it('Escape keeps the text from before the recording', async () => {
    const { page, keys } = await recording()
    page.state.editedShowShortcut = 'Ctrl+H'
    page.capture.startRecording('show')
    expect(keys.press('Escape', { ctrl: true })).toBe(true)
    expect(page.state.captureSlot).toBe('')
    expect(page.state.editedShowShortcut).toBe('Ctrl+H')
    expect(page.state.status).toEqual({ text: 'Shortcut recording canceled', tone: 'neutral' })
    // Escape while not recording is not touched.
    expect(keys.press('Escape')).toBe(false)
  })

  it('Tab ends the recording and still moves the focus', async () => {
    const { page, keys } = await recording()
    page.state.editedHideShortcut = 'Ctrl+H'
    page.capture.startRecording('hide')
    expect(keys.press('Tab', { shift: true })).toBe(false)
    expect(page.state.captureSlot).toBe('')
    expect(page.state.editedHideShortcut).toBe('Ctrl+H')
    expect(page.state.status).toEqual({ text: 'Shortcut recording canceled', tone: 'neutral' })
  })

  it('the other record button moves the recording; tabs do not stop it', async () => {
    const { page, keys } = await recording()
    page.capture.startRecording('hide')
    page.capture.startRecording('show')
    page.switchTab('updates')
    keys.press('KeyS', { alt: true }, 's')
    expect(page.state.editedHideShortcut).toBe('')
    expect(page.state.editedShowShortcut).toBe('Alt+S')
  })

  it('a change of the scope stops the recording', async () => {
    const { page } = await recording()
    page.capture.startRecording('hide')
    page.state.bindingScope = 'program'
    await nextTick()
    expect(page.state.captureSlot).toBe('')
  })

  it('the handler listens in the capturing phase from start-up until tear-down', async () => {
    const { page, keys } = pageOn([])
    expect(keys.listeners.size).toBe(0)
    await page.start()
    expect(keys.listeners.size).toBe(1)
    page.stop()
    expect(keys.listeners.size).toBe(0)
  })
})
