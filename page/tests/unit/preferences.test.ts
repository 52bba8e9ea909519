import { describe, expect, it } from 'vitest'
import { parsePreferences, serialisePreferences, type Preferences } from '../../src/preferences'

const detectGerman = () => 'de' as const
const parse = (raw: string | null) => parsePreferences(raw, detectGerman)
const withOpacity = (value: unknown) => parse(JSON.stringify({ opacity: value })).opacity

describe('stored opacity', () => {
  it.each([
    [150, 100],
    [12, 20],
    [54.5, 55],
    [54.4, 54],
    ['63', 63],
    [' 63 ', 63],
    ['63.5', 64],
    [null, 20],
    [false, 20],
    ['', 20],
    [true, 20],
    [20, 20],
    [100, 100],
    ['abc', 78],
    ['0x40', 78],
    ['Infinity', 78],
    ['1e999', 78],
    [{}, 78],
    [[50], 78],
  ])('%j gives %i', (stored, expected) => {
    expect(withOpacity(stored)).toBe(expected)
  })

  it('a missing member gives 78', () => {
    expect(parse('{}').opacity).toBe(78)
  })
})

describe('record validation', () => {
  it.each([
    ['no record', null],
    ['damaged text', '{"opacity": 40'],
    ['an array', '[{"opacity": 40}]'],
    ['a number', '42'],
    ['a string', '"light"'],
    ['null', 'null'],
  ])('%s gives every default', (_name, raw) => {
    expect(parse(raw)).toEqual({ opacity: 78, selectedId: '', themeMode: 'system', language: 'de' })
  })

  it.each([
    ['themeMode', 'Dark', 'system'],
    ['themeMode', 'LIGHT', 'system'],
    ['themeMode', 'dark', 'dark'],
    ['language', 'pt-br', 'de'],
    ['language', 'EN', 'de'],
    ['language', 'zh-CN', 'zh-CN'],
    ['selectedId', 42, ''],
    ['selectedId', '1A2B', '1A2B'],
  ])('%s %j loads as %j', (member, stored, expected) => {
    expect(parse(JSON.stringify({ [member]: stored }))[member as keyof Preferences]).toBe(expected)
  })

  it('detects the language only when the stored one is not valid', () => {
    let asked = 0
    parsePreferences('{"language":"fr"}', () => (asked++, 'en'))
    expect(asked).toBe(0)
  })

  it('writes the four members in order and drops foreign ones', () => {
    const loaded = parse('{"extra":1,"language":"ar","opacity":"55","themeMode":"dark","selectedId":"C0"}')
    expect(serialisePreferences(loaded)).toBe(
      '{"opacity":55,"selectedId":"C0","themeMode":"dark","language":"ar"}',
    )
  })
})
