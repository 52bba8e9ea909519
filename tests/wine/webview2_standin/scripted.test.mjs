// The real tarnly.exe against the stand-in's scripted engine: creation failures and
// lifecycle cases the real runtime shows only now and then. Each case runs the app once
// in the same Wine world, with a call record of its own.
import assert from 'node:assert/strict'
import { test } from 'node:test'

import { waitFor, World } from './world.mjs'

test('a creation failure is said with its code and ends the app', async (t) => {
  const cases = [
    { name: 'environment fails at once', script: 'environment=sync:0x80070002', code: '0x80070002' },
    { name: 'environment fails in its completion', script: 'environment=async:0x80004005', code: '0x80004005' },
    { name: 'controller fails at once', script: 'controller=sync:0x80070057', code: '0x80070057' },
    { name: 'controller fails in its completion', script: 'controller=async:0x80070005', code: '0x80070005' },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const world = new World(`failure-${c.script.replace(/[^a-z0-9]+/gi, '-')}`)
      try {
        world.startScripted(c.script)
        const box = await waitFor(() => {
          const shown = world.dialog()
          return shown.found && shown.text.includes('error') && shown.text
        }, 'the message box')
        assert.ok(box.includes(`error ${c.code}`), box)
        world.dialog(true)
        assert.notEqual(await world.appExit, 0)
        assert.deepEqual(world.offUiThread(), [])
      } finally {
        await world.close()
      }
    })
  }
})

test('the app lives through late and failing runtime callbacks and quits cleanly', async (t) => {
  const cases = [
    {
      name: 'the controller completes only once the window is gone',
      script: 'controller=late',
      ready: (calls) => calls.some((line) => line.includes('CreateCoreWebView2Controller')),
    },
    {
      name: 'the runtime keeps every handler until the process ends',
      script: 'hold-handlers',
      ready: (calls) => calls.some((line) => line.includes('ICoreWebView2.Navigate')),
    },
    {
      name: 'the renderer fails after the first navigation',
      script: 'process-failed=1',
      ready: (calls) => calls.some((line) => line.includes('event ProcessFailed')),
    },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      const world = new World(`lifecycle-${c.script.replace(/[^a-z0-9]+/gi, '-')}`)
      try {
        world.startScripted(c.script)
        await waitFor(() => c.ready(world.calls()), 'the case to be set up')
        await waitFor(() => world.quit(), 'the app to take a quit request')
        assert.equal(await world.appExit, 0)
        assert.equal(world.dialog().found, false)
        assert.deepEqual(world.offUiThread(), [])
      } finally {
        await world.close()
      }
    })
  }
})
