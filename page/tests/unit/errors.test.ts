import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { ERROR_TABLE, failureText, translateError } from '../../src/errors'
import { translate } from '../../i18n/translate'
import type { MessageKey } from '../../i18n/catalogue'

const en = (failure: unknown) => translateError(failure, (key: MessageKey) => translate('en', key))

describe('error translation', () => {
  it('has nineteen rows, the selected-window sentence before the plain closed one', () => {
    const keys = ERROR_TABLE.map(([, key]) => key)
    expect(keys).toHaveLength(19)
    expect(keys.indexOf('errWindowClosed')).toBeLessThan(keys.indexOf('errRestoreWindow'))
    // The reason for the order: row 2 contains row 11.
    expect(ERROR_TABLE[1][0]).toContain(ERROR_TABLE[10][0])
  })

  it.each([
    ['所选窗口已经关闭，请刷新列表。', 'The selected window has closed. Refresh the list.'],
    ['窗口已经关闭，请刷新列表。', 'The window has closed. Refresh the list.'],
    ['前缀 这个窗口不支持直接设置透明度。 后缀', 'This window does not support direct opacity changes.'],
    ['窗口状态锁不可用', 'Window state is unavailable'],
    ['没有正在运行的合成管理器，透明度不会生效；请先启动一个（例如 picom）。', 'No compositing manager is running, so a change of opacity would not show. Start one (for example picom) and try again.'],
    ['HotKey already registered', 'HotKey already registered'],
    ['', ''],
  ])('%j → %j', (sentence, expected) => {
    expect(en(sentence)).toBe(expected)
  })

  it('keeps each host sentence as the Simplified Chinese text of its message', () => {
    for (const [sentence, key] of ERROR_TABLE) expect(translate('zh-CN', key)).toBe(sentence)
  })

  it('translates every host sentence to its own message', () => {
    for (const [sentence, key] of ERROR_TABLE) expect(en(sentence)).toBe(translate('en', key))
  })

  it.each([
    ['a host sentence', 'x', 'x'],
    ['a page failure', new Error('boom'), 'Error: boom'],
    ['a page failure of another kind', new TypeError('bad'), 'Error: bad'],
    ['anything else', 42, '42'],
  ])('failure text of %s', (_name, failure, expected) => {
    expect(failureText(failure)).toBe(expected)
  })

  it('matches inside a page failure too', () => {
    expect(en(new Error('这个窗口不在隐藏列表中。'))).toBe('This window is not in the hidden list.')
  })

  it('has a row for every sentence the engine answers with', () => {
    const source = readFileSync(new URL('../../../src/engine/errors.cpp', import.meta.url), 'utf8')
    const sentences = [...source.matchAll(/return "([^"]+)";/g)].map((m) => m[1])
    expect(sentences.length).toBeGreaterThan(12)
    // The tray's sentence only answers the label push, whose failure goes to the console.
    const untranslated = ['系统托盘不可用']
    expect(sentences.filter((s) => !untranslated.includes(s))).toEqual(ERROR_TABLE.map(([sentence]) => sentence))
  })
})
