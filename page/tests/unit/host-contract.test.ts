// The host's contract (page/contract.json, the copy of what the native build writes from
// its tables) against everything that speaks it by hand: the page's host module, the
// fake host the page's tests run on, the command line and docs/bridge.md.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import contract from '../../contract.json'
import { withContractTables } from '../../tools/contract-doc.mjs'

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8')
const calls = new Map(contract.calls.map((call) => [call.name, call]))
const codes = new Map(contract.failures.map((f) => [f.code, 'sentence' in f ? f.sentence : undefined]))

/** Each call the page's host module makes: its name and the argument names it passes. */
function pageCalls(source: string): Array<{ name: string; args: string[] }> {
  const call = /\b(?:invoke(?:<[^>()]*(?:<[^>]*>)?[^>()]*>)?|action)\(\s*'([^']+)'(?:\s*,\s*\{([^}]*)\})?/g
  return [...source.matchAll(call)].map((m) => ({
    name: m[1],
    args: (m[2] ?? '')
      .split(',')
      .map((part) => part.trim().split(':')[0].trim())
      .filter((name) => name !== '' && !name.startsWith('...')),
  }))
}

describe('the contract', () => {
  const host = pageCalls(read('../../src/host.ts'))

  it('knows every call of the page, with every argument the page passes and all it needs', () => {
    expect(host.length).toBeGreaterThan(25)
    for (const { name, args } of host) {
      const known = calls.get(name)
      expect(known, `${name} is not a call of the host`).toBeDefined()
      const names = known!.args.map((a) => a.name)
      for (const arg of args) expect(names, `${name} takes no ${arg}`).toContain(arg)
      // Calls whose arguments are spread in take them whole; the others name each one it needs.
      if (args.length > 0)
        for (const needed of known!.args.filter((a) => !a.optional)) expect(args, `${name} needs ${needed.name}`).toContain(needed.name)
    }
  })

  it('is used by the page, but for the command line\'s own calls', () => {
    const used = new Set(host.map((c) => c.name))
    const unused = contract.calls.map((c) => c.name).filter((name) => !used.has(name))
    expect(unused).toEqual(['active_window', 'restore_all', 'shell:app.name'])
  })

  it('is what the fake host answers, and its refusals are the host\'s', () => {
    const fake = read('../support/fake-host.ts')
    const served = [...fake.matchAll(/case '([^']+)':/g)].map((m) => m[1])
    expect(new Set(served)).toEqual(new Set(host.map((c) => c.name).filter((name) => !name.includes('download_and_install'))))
    const refusals = [...fake.matchAll(/refuse\(\s*'(\w+)',\s*'([^']*)'/g)].map((m) => [m[1], m[2]] as const)
    expect(refusals.length).toBeGreaterThan(6)
    for (const [code, text] of refusals) {
      expect(codes.has(code), `${code} is no code of the host`).toBe(true)
      if (codes.get(code) !== undefined) expect(text, code).toBe(codes.get(code))
    }
  })

  it('knows every command the command line sends', () => {
    const cli = read('../../../src/cli/command_line.cpp')
    const sent = [...cli.matchAll(/(?:ask|each_window)\([^"]*"([a-z_]+)"/g)].map((m) => m[1])
    expect(sent.length).toBeGreaterThan(8)
    for (const name of sent) expect(calls.has(name), name).toBe(true)
  })

  it('is what docs/bridge.md lists', () => {
    const docs = read('../../../docs/bridge.md')
    expect(withContractTables(docs, contract)).toBe(docs)
  })
})
