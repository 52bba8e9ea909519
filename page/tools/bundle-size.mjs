// Prints the built page's files with their raw and brotli sizes (the host stores them brotli-compressed).
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const dist = new URL('../dist/', import.meta.url).pathname
const files = (dir) =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    return statSync(path).isDirectory() ? files(path) : [path]
  })

let raw = 0
let brotli = 0
for (const file of files(dist).sort()) {
  const body = readFileSync(file)
  const packed = brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
  raw += body.length
  brotli += packed
  console.log(`${relative(dist, file).padEnd(32)} ${String(body.length).padStart(8)} B raw ${String(packed).padStart(8)} B brotli`)
}
console.log(`${'total'.padEnd(32)} ${String(raw).padStart(8)} B raw ${String(brotli).padStart(8)} B brotli`)
