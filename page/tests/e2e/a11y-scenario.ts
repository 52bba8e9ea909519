import { win } from '../support/fake-host'
import type { BrowserScenario } from './open-page'

export const EDITOR = win('1A2B', 'Editor — notes.txt')
export const BROWSER = win('3C4D', 'Browser', { is_topmost: true })
export const PLAYER = win('5E6F', 'Music player')
export const CHAT = win('7A8B', 'Team chat')

/** A desktop with something in every view: windows, a hidden one, a rule, a binding and an update on offer. */
export function richScenario(preferences: object): BrowserScenario {
  return {
    windows: [EDITOR, BROWSER, PLAYER],
    hidden: [CHAT],
    // The click-through row, with its Turn off all, in every check.
    clickThrough: [BROWSER.id],
    rules: [{ programPath: PLAYER.program_path, opacity: 80, topmost: null, clickThrough: null, opacityMode: 'fixed' }],
    offers: [{ rid: 4, version: '0.4.0', currentVersion: '0.3.0', body: 'Faster window listing.', rawJson: {} }],
    preferences: JSON.stringify({ selectedId: EDITOR.id, ...preferences }),
    bindings: JSON.stringify([
      {
        programPath: BROWSER.program_path,
        programName: 'browser.exe',
        scope: 'program',
        windowTitle: '',
        hideShortcut: 'Ctrl+Alt+B',
        showShortcut: 'Ctrl+Alt+N',
      },
    ]),
  }
}
