import { ref, type ComputedRef } from 'vue'
import type { Translator } from '../../i18n/translate'
import type { Host, ProgramRule, WindowInfo } from '../host'
import type { PageState, StatusTone } from '../state'

export type { ProgramRule }

export interface RulesOptions {
  host: Host
  t: Translator
  setStatus: (text: string, tone?: StatusTone) => void
  translateError: (failure: unknown) => string
  /** The control view's selected window, whose program a new rule is for. */
  selectedWindow: ComputedRef<WindowInfo | undefined>
  /** The opacity of the control view's slider, which a new rule starts with. */
  opacity: () => number
}

/** The last segment of a program path, split at both kinds of separator. */
export function programName(path: string): string {
  return path.split(/[\\/]/).pop() ?? ''
}

export function useRules(state: PageState, { host, t, setStatus, translateError, selectedWindow, opacity }: RulesOptions) {
  // Bumped when a change is refused on the page: the rows are drawn again, so a
  // checkbox the user just clicked shows the rule as it still is.
  const revision = ref(0)

  async function refreshRules(announce: boolean): Promise<void> {
    try {
      state.rules = await host.listProgramRules()
    } catch (failure) {
      if (announce) setStatus(t('rulesReadError', { error: translateError(failure) }), 'error')
    }
  }

  /** Asks once per opening of the view whether the host had to keep the rules file aside. */
  async function refreshNotice(): Promise<void> {
    try {
      state.rulesKeptAside = await host.rulesKeptAside()
    } catch {
      // A host without the notice: nothing to show.
    }
  }

  async function save(rule: ProgramRule): Promise<void> {
    const { programPath } = rule
    if (state.savingRules.has(programPath)) return
    // The host would refuse it too; saying so here keeps the last good rule on screen.
    if (rule.opacity === null && rule.topmost === null && rule.clickThrough === null && rule.opacityMode === 'fixed') {
      setStatus(t('ruleNeedsChoice'), 'error')
      revision.value += 1
      return
    }
    state.savingRules.add(programPath)
    try {
      await host.setProgramRule(rule)
      setStatus(t('ruleSaved', { name: programName(programPath) }), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.savingRules.delete(programPath)
      await refreshRules(false)
    }
  }

  /** A rule for the selected window's program, at the slider's opacity. */
  async function createFromSelected(): Promise<void> {
    const path = selectedWindow.value?.program_path ?? ''
    if (path === '') return
    const existing = state.rules.find((rule) => rule.programPath === path.toLowerCase())
    await save(
      existing ?? {
        programPath: path.toLowerCase(),
        opacity: opacity(),
        topmost: null,
        clickThrough: null,
        opacityMode: 'fixed',
      },
    )
  }

  async function remove(rule: ProgramRule): Promise<void> {
    const { programPath } = rule
    if (state.savingRules.has(programPath)) return
    state.savingRules.add(programPath)
    try {
      await host.removeProgramRule(programPath)
      setStatus(t('ruleRemoved', { name: programName(programPath) }), 'success')
    } catch (failure) {
      setStatus(translateError(failure), 'error')
    } finally {
      state.savingRules.delete(programPath)
      await refreshRules(false)
    }
  }

  return { revision, refreshRules, refreshNotice, save, createFromSelected, remove }
}
