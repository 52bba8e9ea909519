import { describe, expect, it } from 'vitest'
import { ERROR_KEYS, HostFailure, failureText, translateError } from '../../src/errors'
import { translate } from '../../i18n/translate'
import type { MessageKey } from '../../i18n/catalogue'
import contract from '../../contract.json'

const en = (failure: unknown) => translateError(failure, (key: MessageKey) => translate('en', key))

/** The engine's failures: those with a fixed sentence. */
const sentences = contract.failures.flatMap((f) => ('sentence' in f ? [[f.code, f.sentence] as const] : []))

describe('error translation', () => {
  it.each([
    ['window_closed', '所选窗口已经关闭，请刷新列表。', 'The selected window has closed. Refresh the list.'],
    ['hidden_window_closed', '窗口已经关闭，请刷新列表。', 'The window has closed. Refresh the list.'],
    ['lock_unavailable', '窗口状态锁不可用', 'Window state is unavailable'],
    [
      'no_compositor',
      '没有正在运行的合成管理器，透明度不会生效；请先启动一个（例如 picom）。',
      'No compositing manager is running, so a change of opacity would not show. Start one (for example picom) and try again.',
    ],
    // By the code, never by the wording: a text holding a known sentence stays as it is.
    ['failed', '前缀 这个窗口不支持直接设置透明度。 后缀', '前缀 这个窗口不支持直接设置透明度。 后缀'],
    ['failed', 'HotKey already registered', 'HotKey already registered'],
    ['a_code_of_a_newer_host', 'Something new', 'Something new'],
    ['failed', '', ''],
  ])('%s %j → %j', (code, text, expected) => {
    expect(en(new HostFailure(text, code))).toBe(expected)
  })

  it('keeps each host sentence as the Simplified Chinese text of its message', () => {
    for (const [code, key] of Object.entries(ERROR_KEYS)) {
      expect(sentences.find(([c]) => c === code)?.[1], code).toBe(translate('zh-CN', key))
    }
  })

  it('has a message for every engine failure but the tray\'s', () => {
    // The tray's failure only answers the label push, whose failure goes to the console.
    const untranslated = ['tray_unavailable']
    expect(sentences.length).toBeGreaterThan(12)
    expect(Object.keys(ERROR_KEYS)).toEqual(sentences.map(([code]) => code).filter((c) => !untranslated.includes(c)))
  })

  it.each([
    ['a host failure', new HostFailure('x', 'failed'), 'x'],
    ['a host text', 'x', 'x'],
    ['a page failure', new Error('boom'), 'Error: boom'],
    ['a page failure of another kind', new TypeError('bad'), 'Error: bad'],
    ['anything else', 42, '42'],
  ])('failure text of %s', (_name, failure, expected) => {
    expect(failureText(failure)).toBe(expected)
  })

  it('does not translate a page failure that holds a host sentence', () => {
    expect(en(new Error('这个窗口不在隐藏列表中。'))).toBe('Error: 这个窗口不在隐藏列表中。')
  })
})
