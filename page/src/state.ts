import { reactive } from 'vue'
import type { LanguageCode } from '../i18n/languages'
import { NO_ABILITIES_KNOWN, type Abilities, type OpacityMode, type ProgramRule, type RulesKeptAside, type WindowInfo } from './host'
import type { Preferences, ThemeMode } from './preferences'

export type Tab = 'control' | 'shortcuts' | 'hidden' | 'rules' | 'updates'
export const TABS: readonly Tab[] = ['control', 'shortcuts', 'hidden', 'rules', 'updates']

/** Element ids that tie a tab button and its panel together for assistive technology. */
export const tabId = (tab: Tab) => `tab-${tab}`
export const tabPanelId = (tab: Tab) => `panel-${tab}`

export type StatusTone = 'neutral' | 'success' | 'error'

export type UpdateState =
  | 'idle'
  | 'checking'
  | 'latest'
  | 'available'
  | 'downloading'
  | 'installing'
  | 'error'

/** One stored hotkey binding (the shortcuts view fills these in). */
export interface HotkeyBinding {
  programPath: string
  programName: string
  scope: 'window' | 'program'
  windowTitle: string
  hideShortcut: string
  showShortcut: string
}

export interface BusyFlags {
  refreshing: boolean
  applying: boolean
  restoring: boolean
  togglingTopmost: boolean
  hiding: boolean
  clickThrough: boolean
  opacityMode: boolean
  savingHotkeys: boolean
  update: boolean
}

/** Everything the page knows; only opacity, selection, theme, language and bindings are stored. */
export interface PageState {
  opacity: number
  selectedId: string
  themeMode: ThemeMode
  language: LanguageCode
  systemPrefersDark: boolean
  windows: WindowInfo[]
  hidden: WindowInfo[]
  /** The host's rules per program, as last listed. */
  rules: ProgramRule[]
  /** The rules file the host could not use at start, kept aside; null when there is none. */
  rulesKeptAside: RulesKeptAside | null
  /** Paths whose rule is being saved or removed; each row spins for its own request. */
  savingRules: Set<string>
  activeTab: Tab
  hotkeyBindings: HotkeyBinding[]
  busy: BusyFlags
  /** Ids whose Show is still running; each row spins for its own request only. */
  restoringHidden: Set<string>
  captureSlot: '' | 'hide' | 'show' | 'clickThrough'
  /** The saved shortcut that turns click-through off for every window; '' for none. */
  clickThroughShortcut: string
  /** The one being recorded for it, until it is saved. */
  editedClickThroughShortcut: string
  bindingScope: 'window' | 'program'
  editedHideShortcut: string
  editedShowShortcut: string
  status: { text: string; tone: StatusTone }
  /** Counts the messages set, so the live region speaks a repeated message again. */
  statusSerial: number
  started: boolean
  update: {
    state: UpdateState
    /** Cleared when the shell says this build has no update server: no check ever runs. */
    serverConfigured: boolean
    currentVersion: string
    offeredVersion: string
    releaseNotes: string
    errorText: string
    progress: number
    /** Where the app writes its log file, shown for reports; '' when unknown. */
    logFile: string
  }
  /** Ids whose opacity Apply changed and Restore has not yet put back. */
  modified: Set<string>
  /** The windows that let clicks through, as the host last listed them. */
  clickThrough: WindowInfo[]
  /**
   * What the desktop lets the app do, asked once at start: click-through controls only
   * where it works, a mode it cannot follow offered disabled, notes where a command means
   * something else.
   */
  abilities: Abilities
  /** The opacity mode of each listed window, by id (fixed when absent). */
  opacityModes: Record<string, OpacityMode>
}

export const DEFAULT_VERSION = __TARNLY_VERSION__

export function createPageState(prefs: Preferences, systemPrefersDark: boolean): PageState {
  return reactive<PageState>({
    ...prefs,
    systemPrefersDark,
    windows: [],
    hidden: [],
    rules: [],
    rulesKeptAside: null,
    savingRules: new Set(),
    activeTab: 'control',
    hotkeyBindings: [],
    busy: {
      refreshing: false,
      applying: false,
      restoring: false,
      togglingTopmost: false,
      hiding: false,
      clickThrough: false,
      opacityMode: false,
      savingHotkeys: false,
      update: false,
    },
    restoringHidden: new Set(),
    captureSlot: '',
    clickThroughShortcut: '',
    editedClickThroughShortcut: '',
    bindingScope: 'window',
    editedHideShortcut: '',
    editedShowShortcut: '',
    status: { text: '', tone: 'neutral' },
    statusSerial: 0,
    started: false,
    update: {
      state: 'idle',
      serverConfigured: true,
      currentVersion: DEFAULT_VERSION,
      offeredVersion: '',
      releaseNotes: '',
      errorText: '',
      progress: 0,
      logFile: '',
    },
    modified: new Set(),
    clickThrough: [],
    abilities: { ...NO_ABILITIES_KNOWN },
    opacityModes: {},
  }) as PageState
}
