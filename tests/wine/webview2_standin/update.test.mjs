// The update offer in the real page under Wine: the app (tarnly.exe's App with update
// settings of this test's own) checks a real HTTPS release server on loopback after its
// start, over WinHTTP with a test certificate authority, and the page shows the next
// release, announced by a manifest whose installer is signed with the real minisign.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { waitFor, windowsPath, World } from './world.mjs'

const here = path.dirname(new URL(import.meta.url).pathname)
const releaseServer = path.join(here, '..', '..', 'updater', 'release_server.py')
const running = fs
  .readFileSync(path.join(here, '..', '..', '..', 'CMakeLists.txt'), 'utf8')
  .match(/^project\(tarnly VERSION (\d+)\.(\d+)\.(\d+)/m)
  .slice(1)
  .map(Number)
const current = running.join('.')
const offered = [running[0], running[1], running[2] + 1].join('.')

const world = new World('update')
const release = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnly-standin-release-'))
const served = path.join(release, 'served')
let page

const requests = () => {
  const log = path.join(served, 'requests.log')
  return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []
}

before(async () => {
  execFileSync('python3', [path.join(here, 'release_world.py'), release, process.env.TARNLY_STANDIN_PROBE], {
    stdio: ['ignore', 'inherit', 'inherit'],
  })
  const portFile = path.join(release, 'port')
  world.spawn('python3', [releaseServer, '--root', served, '--cert', path.join(release, 'server.pem'), '--key',
    path.join(release, 'server.key'), '--port-file', portFile])
  const port = await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim(), 'the release server')
  // What the endpoint answers (manifests/latest.json), once the server's address is known.
  const manifest = {
    version: offered,
    notes: 'Stand-in test release.',
    pub_date: '2026-12-01T08:30:00Z',
    platforms: {
      'windows-x86_64': {
        url: `https://127.0.0.1:${port}/files/setup.exe`,
        signature: fs.readFileSync(path.join(release, 'signatures', 'setup.txt'), 'utf8'),
      },
    },
  }
  fs.writeFileSync(path.join(served, 'manifests', 'latest.json'), JSON.stringify(manifest))
  page = await world.startApp(
    {
      TARNLY_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/api/update/{{target}}/{{arch}}/{{current_version}}`,
      TARNLY_TEST_UPDATE_PUBLIC_KEY: fs.readFileSync(path.join(release, 'public-key.txt'), 'utf8').trim(),
      TARNLY_TEST_UPDATE_CA: windowsPath(path.join(release, 'ca.pem')),
    },
    'tarnly-update-test.exe',
  )
})
after(async () => {
  await world.close()
  fs.rmSync(release, { recursive: true, force: true })
})

test("the page's check after its start finds the next release and offers it", async () => {
  // The mark on the Updates tab, from the check the page makes by itself after its start.
  await page.locator('.module-nav .update-dot').waitFor({ timeout: 90_000 })
  const checks = requests().filter((request) => request.path === `/api/update/windows/x86_64/${current}`)
  assert.ok(checks.length >= 1, JSON.stringify(requests()))
  assert.equal(checks[0].accept, 'application/json')
  assert.equal(checks[0].user_agent, `tarnly-updater/${current}`)

  await page.locator('.module-nav .module-tab').nth(4).click()
  await page.locator('.update-status-panel.update-state-available').waitFor({ timeout: 90_000 })
  const versions = (await page.locator('.update-versions').textContent()).trim()
  assert.ok(versions.endsWith(`v${current} → v${offered}`), versions)
  assert.equal((await page.locator('.update-release-notes p').textContent()).trim(), 'Stand-in test release.')
  assert.deepEqual(world.offUiThread(), [])
})

test('quitting after the offer ends the app with 0', async () => {
  assert.equal(world.quit(), true)
  assert.equal(await world.appExit, 0)
})
