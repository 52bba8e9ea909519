import { computed } from 'vue'
import { describe, expect, it } from 'vitest'
import { CATALOGUE } from '../../i18n/all-messages'
import { translate, type Translator } from '../../i18n/translate'
import { programName, useRules } from '../../src/composables/useRules'
import { translateError } from '../../src/errors'
import type { WindowInfo } from '../../src/host'
import { createPageState, type StatusTone } from '../../src/state'
import { win } from '../support/fake-host'
import { hostOn } from '../support/page'

function setup(selected: WindowInfo | undefined) {
  const { fake, host } = hostOn({ windows: selected ? [selected] : [] })
  const state = createPageState({ opacity: 70, selectedId: selected?.id ?? '', themeMode: 'system', language: 'en' }, false)
  const status = { text: '', tone: 'neutral' as StatusTone }
  const t: Translator = (key, values) => translate('en', key, values)
  const rules = useRules(state, {
    host,
    t,
    setStatus: (text, tone = 'neutral') => Object.assign(status, { text, tone }),
    translateError: (failure) => translateError(failure, (key) => t(key)),
    selectedWindow: computed(() => selected),
    opacity: () => state.opacity,
  })
  return { fake, state, status, rules }
}

describe('rules per program', () => {
  it.each([
    ['c:\\apps\\tool.exe', 'tool.exe'],
    ['/usr/bin/xterm', 'xterm'],
    ['', ''],
  ])('names %s as %s', (path, name) => expect(programName(path)).toBe(name))

  it('makes a rule from the selected program, lower-cased, at the slider opacity', async () => {
    const { fake, state, status, rules } = setup(win('1A', 'Tool', { program_path: 'C:\\Apps\\Tool.exe' }))
    await rules.createFromSelected()
    expect(fake.model.rules).toEqual([{ programPath: 'c:\\apps\\tool.exe', opacity: 70, topmost: null, clickThrough: null, opacityMode: 'fixed' }])
    expect(state.rules).toEqual(fake.model.rules)
    expect(status).toEqual({ text: 'Rule saved for tool.exe.', tone: 'success' })
  })

  it('does nothing without a readable program', async () => {
    const { fake, rules } = setup(win('1A', 'Nameless', { program_path: '' }))
    await rules.createFromSelected()
    expect(fake.commands()).toEqual([])
  })

  it('refuses on the page a rule that sets nothing, sending nothing', async () => {
    const { fake, status, rules } = setup(undefined)
    await rules.save({ programPath: '/a', opacity: null, topmost: null, clickThrough: null, opacityMode: 'fixed' })
    expect(fake.commands()).toEqual([])
    expect(status).toEqual({ text: CATALOGUE.en.ruleNeedsChoice, tone: 'error' })
  })

  it('shows the host’s no-rule sentence in the page’s language and re-reads the list', async () => {
    const { fake, status, rules } = setup(undefined)
    await rules.remove({ programPath: '/gone', opacity: 50, topmost: null, clickThrough: null, opacityMode: 'fixed' })
    expect(status).toEqual({ text: 'This program has no rule.', tone: 'error' })
    expect(fake.commands()).toEqual(['remove_program_rule', 'list_program_rules'])
  })

  it('reports a failed listing only when asked to', async () => {
    const { fake, status, rules } = setup(undefined)
    fake.failNext('list_program_rules', 'boom')
    await rules.refreshRules(false)
    expect(status.text).toBe('')
    fake.failNext('list_program_rules', 'boom')
    await rules.refreshRules(true)
    expect(status).toEqual({ text: 'Could not read the rules: boom', tone: 'error' })
  })
  it.each([
    ['nothing kept aside', undefined, null],
    ['a file kept aside', { file: '/home/u/.config/x/rules.json.unreadable', reason: 'too deep' },
      { file: '/home/u/.config/x/rules.json.unreadable' }],
  ])('learns from the host of %s', async (_name, keptAside, expected) => {
    const { fake, host } = hostOn({ rulesKeptAside: keptAside })
    const state = createPageState({ opacity: 70, selectedId: '', themeMode: 'system', language: 'en' }, false)
    const t: Translator = (key, values) => translate('en', key, values)
    const rules = useRules(state, {
      host,
      t,
      setStatus: () => undefined,
      translateError: (failure) => translateError(failure, (key) => t(key)),
      selectedWindow: computed(() => undefined),
      opacity: () => state.opacity,
    })
    await rules.refreshNotice()
    expect(fake.commands()).toEqual(['program_rules_notice'])
    expect(state.rulesKeptAside).toEqual(expected)
  })
})
