import type { DownloadEvent, Host, UpdateOffer } from '../host'
import { failureText } from '../errors'
import type { PageState } from '../state'

export const CHECK_TIMEOUT_MS = 12000
export const INSTALL_TIMEOUT_MS = 120000
export const AUTO_CHECK_DELAY_MS = 1800

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export function defaultTimers(): Timers {
  return {
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  }
}

/** Download progress in whole percent: halves up, never past 100; unknown total → unchanged. */
export function progressAfter(current: number, received: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((received * 100) / total)) : current
}

export interface UpdatesOptions {
  host: Host
  timers?: Timers
}

/** The update view's flow; it never writes to the page's status line. */
export function useUpdates(state: PageState, { host, timers = defaultTimers() }: UpdatesOptions) {
  const update = state.update
  // The offer the shell holds for us; not reactive, only its version and notes are shown.
  let pending: UpdateOffer | undefined

  async function releasePending(): Promise<void> {
    const offer = pending
    if (!offer) return
    // Forgotten even if the release fails: a dead handle must not block every later check.
    pending = undefined
    await host.releaseResource(offer.rid)
  }

  async function check(): Promise<void> {
    if (state.busy.update || !update.serverConfigured) return
    state.busy.update = true
    update.state = 'checking'
    update.errorText = ''
    try {
      await releasePending()
      update.currentVersion = await host.appVersion()
      const offer = await host.checkUpdate(CHECK_TIMEOUT_MS)
      if (offer) {
        pending = offer
        update.offeredVersion = offer.version
        update.releaseNotes = typeof offer.body === 'string' ? offer.body : ''
        update.progress = 0
        update.state = 'available'
      } else {
        update.offeredVersion = ''
        update.releaseNotes = ''
        update.state = 'latest'
      }
    } catch (failure) {
      update.errorText = failureText(failure)
      update.state = 'error'
    } finally {
      state.busy.update = false
    }
  }

  async function install(): Promise<void> {
    const offer = pending
    if (!offer || state.busy.update) return
    state.busy.update = true
    update.state = 'downloading'
    update.progress = 0
    let total = 0
    let received = 0
    const onEvent = (event: DownloadEvent) => {
      switch (event.event) {
        case 'Started':
          total = event.data.contentLength ?? 0
          break
        case 'Progress':
          received += event.data.chunkLength
          update.progress = progressAfter(update.progress, received, total)
          break
        case 'Finished':
          update.progress = 100
          update.state = 'installing'
      }
    }
    try {
      // On success the shell ends the program while "installing" is shown.
      await host.downloadAndInstall(offer.rid, INSTALL_TIMEOUT_MS, onEvent)
    } catch (failure) {
      update.errorText = failureText(failure)
      update.state = 'error'
      state.busy.update = false
    }
  }

  /** Asks the shell once whether there is a server; an older shell without the question has one. */
  async function learnServer(): Promise<void> {
    try {
      update.serverConfigured = await host.updaterConfigured()
    } catch {
      update.serverConfigured = true
    }
  }

  let scheduled: unknown
  function scheduleAutomaticCheck() {
    if (!update.serverConfigured) return
    scheduled = timers.setTimeout(() => {
      scheduled = undefined
      void check()
    }, AUTO_CHECK_DELAY_MS)
  }

  function tearDown() {
    if (scheduled !== undefined) timers.clearTimeout(scheduled)
    scheduled = undefined
    releasePending().catch(() => undefined)
  }

  /** Where the app's log file is, asked once when the view is first shown. */
  async function learnLogFile(): Promise<void> {
    if (update.logFile) return
    try {
      update.logFile = await host.logFile()
    } catch {
      // A shell without a log file: nothing is shown.
    }
  }

  return { check, install, learnServer, learnLogFile, scheduleAutomaticCheck, tearDown }
}
