// The real tarnly.exe against the stand-in's scripted engine: creation failures and
// lifecycle cases the real runtime shows only now and then. Each case runs the app once
// in a Wine world of its own, with a call record of its own.
import assert from 'node:assert/strict'
import { test } from 'node:test'

import { waitFor, World } from './world.mjs'

const environmentCreated = 'CreateCoreWebView2EnvironmentWithOptions'
const controllerCreated = 'ICoreWebView2Environment.CreateCoreWebView2Controller'
const navigated = 'ICoreWebView2.Navigate'
const installPage = 'https://developer.microsoft.com/microsoft-edge/webview2/'

// Runs `body` with a world named after the case, and closes the world whatever happens.
async function inWorld(name, body) {
  const world = new World(name.replace(/[^a-z0-9]+/gi, '-'))
  try {
    await body(world)
  } finally {
    await world.close()
  }
}

// The app's message box: its text once it is there.
const messageBox = (world) =>
  waitFor(() => {
    const shown = world.dialog()
    return shown.found && shown.text.includes('error') && shown.text
  }, 'the message box')

// Quits the app as the installer does and checks it ended cleanly, with nothing said.
async function quitCleanly(world) {
  await waitFor(() => world.quit(), 'the app to take a quit request')
  assert.equal(await world.appExit, 0)
  assert.equal(world.dialog().found, false)
  assert.deepEqual(world.offUiThread(), [])
  assert.deepEqual(world.faults(), [])
}

test('creation: a failure that passes is tried again until the page comes, one that stays is said by its code', async (t) => {
  // `attempts` counts the calls of the failing step: the first and each try after a pause.
  const cases = [
    { name: 'the environment is busy twice', script: 'environment=async:0x800700AA*2', step: environmentCreated, attempts: 3 },
    { name: 'the data folder is in use once, at once', script: 'environment=sync:0x8007139F*1', step: environmentCreated, attempts: 2 },
    { name: 'the controller is busy three times', script: 'controller=async:0x800700AA*3', step: controllerCreated, attempts: 4 },
    { name: 'the runtime is missing', script: 'environment=sync:0x80070002', code: '0x80070002', says: 'is not installed', install: true },
    { name: 'the environment fails in its completion', script: 'environment=async:0x80004005', code: '0x80004005', says: 'failed to start' },
    { name: 'the controller fails at once', script: 'controller=sync:0x80070057', code: '0x80070057', says: 'failed to start' },
    { name: 'the data folder may not be used', script: 'controller=async:0x80070005', code: '0x80070005', says: 'may not use the folder' },
    // Five tries after growing pauses (0.25 s to 4 s), then the sixth failure is said.
    { name: 'the environment stays busy', script: 'environment=async:0x800700AA', code: '0x800700AA', says: 'still busy', step: environmentCreated, attempts: 6 },
    { name: 'the data folder stays in use', script: 'controller=async:0x8007139F', code: '0x8007139F', says: 'still busy', step: controllerCreated, attempts: 6 },
  ]
  for (const c of cases) {
    await t.test(c.name, () =>
      inWorld(`creation-${c.script}`, async (world) => {
        world.startScripted(c.script)
        if (!c.code) {
          await waitFor(() => world.count(navigated) === 1, 'the page to be opened')
          assert.equal(world.count(c.step), c.attempts, world.calls().join('\n'))
          await quitCleanly(world)
          return
        }
        const box = await messageBox(world)
        assert.ok(box.includes(`error ${c.code}`), box)
        assert.ok(box.includes(c.says), box)
        assert.equal(box.includes(installPage), Boolean(c.install), box)
        world.dialog(true)
        assert.notEqual(await world.appExit, 0)
        if (c.step) assert.equal(world.count(c.step), c.attempts, world.calls().join('\n'))
        assert.equal(world.count(navigated), 0)
        assert.deepEqual(world.offUiThread(), [])
      }),
    )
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
    await t.test(c.name, () =>
      inWorld(`lifecycle-${c.script}`, async (world) => {
        world.startScripted(c.script)
        await waitFor(() => c.ready(world.calls()), 'the case to be set up')
        await quitCleanly(world)
      }),
    )
  }
})

test('a failed page is reloaded and a failed browser started again, three times in a row at most', async (t) => {
  // Kind 1: the renderer exited; kind 0: the browser exited. `*N`: the first N navigations
  // fail, `*0`: every one. The app answers three failures in a row; the fourth is said in
  // its window, with "Try again", and the app runs on (tray, hotkeys, command line, rules),
  // instead of an endless loop or an exit.
  const cases = [
    { name: 'the renderer fails twice', script: 'process-failed=1*2', reloads: 2, views: 1, pages: 1 },
    { name: 'the browser exits twice', script: 'process-failed=0*2', reloads: 0, views: 3, pages: 3 },
    { name: 'the renderer fails every time', script: 'process-failed=1*0', reloads: 3, views: 1, pages: 1, says: 'reloading the page' },
    { name: 'the browser exits every time', script: 'process-failed=0*0', reloads: 0, views: 4, pages: 4, says: 'restarting the WebView2 browser' },
  ]
  for (const c of cases) {
    await t.test(c.name, () =>
      inWorld(`process-${c.script}`, async (world) => {
        world.startScripted(c.script)
        if (c.says) {
          const shown = await waitFor(() => {
            const failure = world.failure()
            return failure.found && failure
          }, 'the failure in the window')
          assert.ok(shown.text.includes(c.says), shown.text)
          assert.equal(shown.try_again, true)
          assert.equal(world.dialog().found, false)
          assert.equal(world.count('event'), 4, world.calls().join('\n'))
        } else {
          await waitFor(
            () => world.count(navigated) === c.pages && world.count('ICoreWebView2.Reload') === c.reloads,
            'the page to come back',
          )
          assert.equal(world.count('event'), 2, world.calls().join('\n'))
        }
        assert.equal(world.count('ICoreWebView2.Reload'), c.reloads)
        assert.equal(world.count(controllerCreated), c.views)
        assert.equal(world.count(navigated), c.pages)
        if (c.says) {
          // Try again: a new web view, from nothing.
          assert.equal(world.failure(true).try_again, true)
          await waitFor(() => world.count(controllerCreated) > c.views, 'a new web view')
        }
        await quitCleanly(world)
        assert.deepEqual(world.offUiThread(), [])
      }),
    )
  }
})

test('a page that is only slow to answer is no failure: reloaded when it stays so, the app runs on', async (t) => {
  // The runtime says "unresponsive" again and again while the page stays so (kind 2).
  const cases = [
    { name: 'unresponsive twice', script: 'unresponsive=2', events: 2, reloads: 0 },
    { name: 'unresponsive seven times', script: 'unresponsive=7', events: 7, reloads: 2 },
  ]
  for (const c of cases) {
    await t.test(c.name, () =>
      inWorld(`unresponsive-${c.script}`, async (world) => {
        world.startScripted(c.script)
        await waitFor(() => world.count('event') === c.events, 'the events', 90_000)
        await waitFor(() => world.count('ICoreWebView2.Reload') === c.reloads, 'the reloads')
        assert.equal(world.failure().found, false)
        assert.equal(world.dialog().found, false)
        assert.equal(world.count(controllerCreated), 1)
        await quitCleanly(world)
        assert.equal(world.count('ICoreWebView2.Reload'), c.reloads, world.calls().join('\n'))
      }),
    )
  }
})

test('the page follows its window: hidden, shown, minimised, restored and moved', async () => {
  await inWorld('window-states', async (world) => {
    world.startScripted('')
    await waitFor(() => world.count(navigated) === 1, 'the page to be opened')
    await waitFor(() => world.main().visible, 'the main window shown')
    // Each step: what is asked of the window, how it looks once done, and the calls the
    // web view gets for it.
    const steps = [
      { action: 'close', state: (s) => !s.visible, calls: [['ICoreWebView2Controller.put_IsVisible', '0']] },
      {
        action: 'tray-click',
        state: (s) => s.visible && !s.iconic,
        calls: [['ICoreWebView2Controller.put_IsVisible', '1'], ['ICoreWebView2Controller.MoveFocus']],
      },
      { action: 'minimize', state: (s) => s.iconic, calls: [['ICoreWebView2Controller.put_IsVisible', '0']] },
      // The focus follows only where the window manager activates the restored window
      // (Windows does; Wine's X11 window may stay without it): not asked for here.
      { action: 'restore', state: (s) => s.visible && !s.iconic, calls: [['ICoreWebView2Controller.put_IsVisible', '1']] },
      { action: 'move', state: (s) => s.visible, calls: [['ICoreWebView2Controller.NotifyParentWindowPositionChanged']] },
    ]
    for (const step of steps) {
      const before = world.calls().length
      if (step.action === 'tray-click') assert.ok(world.trayClick())
      else world.main(step.action)
      await waitFor(() => step.state(world.main()), `the window after ${step.action}`)
      const heard = (call) =>
        world
          .calls()
          .slice(before)
          .some((line) => line.split(' ').slice(2).join(' ').startsWith(call.join(' ')))
      await waitFor(() => step.calls.every(heard), `the web view told of ${step.action}`)
    }
    // Minimised, the client area is empty: the page keeps the bounds it had.
    const empty = world
      .calls()
      .filter((line) => line.includes('put_Bounds'))
      .filter((line) => {
        const [left, top, right, bottom] = line.split(' ').slice(3).map(Number)
        return right <= left || bottom <= top
      })
    assert.deepEqual(empty, [])
    await quitCleanly(world)
  })
})

test('hidden for the release time, the web view is closed, and the next show makes it again', async () => {
  await inWorld('release-while-hidden', async (world) => {
    // Short for the test; the app's own time is a minute, as on Linux.
    world.startScripted('', { TARNLY_TEST_RELEASE_PAGE_AFTER_MS: '1500' })
    await waitFor(() => world.count(navigated) === 1, 'the page to be opened')
    await waitFor(() => world.main().visible, 'the main window shown')
    world.main('close')
    await waitFor(() => world.count('ICoreWebView2Controller.Close') === 1, 'the web view closed while hidden')
    assert.equal(world.main().visible, false)
    assert.equal(world.count(controllerCreated), 1)

    assert.ok(world.trayClick())
    await waitFor(() => world.count(navigated) === 2, 'the page opened again')
    assert.equal(world.count(environmentCreated), 2)
    assert.equal(world.count(controllerCreated), 2)
    assert.equal(world.main().visible, true)
    await quitCleanly(world)
  })
})
