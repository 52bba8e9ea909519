// The tables of docs/bridge.md written from the host's contract (page/contract.json, the
// copy of what the native build writes from its tables): every call with its arguments
// and result kind, and every failure code. A test holds the document to them;
// `node tools/contract-doc.mjs --write` writes them in.
import { readFileSync, writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

export const BEGIN = '<!-- Written from page/contract.json by page/tools/contract-doc.mjs: edit the tables there, not here. -->'
export const END = '<!-- End of the tables written from page/contract.json. -->'

const code = (text) => `\`${text}\``
const cell = (text) => text.replaceAll('|', '\\|')

function argumentsOf(call) {
  if (call.args.length === 0) return '–'
  return call.args.map((a) => `${code(a.name)}${a.optional ? '?' : ''}: ${cell(a.kind)}`).join(', ')
}

/** The generated part of docs/bridge.md, marks included. */
export function contractTables(contract) {
  const lines = [BEGIN, '', '| call | args | result |', '|---|---|---|']
  for (const call of contract.calls) lines.push(`| ${code(call.name)} | ${argumentsOf(call)} | ${cell(call.result)} |`)
  lines.push('', '| failure code | text (fixed sentence) or meaning |', '|---|---|')
  for (const failure of contract.failures)
    lines.push(`| ${code(failure.code)} | ${failure.sentence !== undefined ? `"${failure.sentence}"` : failure.meaning} |`)
  lines.push('', END)
  return lines.join('\n')
}

/** `document` with its generated part replaced by the contract's tables. */
export function withContractTables(document, contract) {
  const begin = document.indexOf(BEGIN)
  const end = document.indexOf(END)
  if (begin < 0 || end < begin) throw new Error('docs/bridge.md has no place for the contract tables')
  return document.slice(0, begin) + contractTables(contract) + document.slice(end + END.length)
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const contract = JSON.parse(readFileSync(new URL('../contract.json', import.meta.url), 'utf8'))
  const docs = new URL('../../docs/bridge.md', import.meta.url)
  const written = withContractTables(readFileSync(docs, 'utf8'), contract)
  if (process.argv.includes('--write')) writeFileSync(docs, written)
  else process.stdout.write(written)
}
