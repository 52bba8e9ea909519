import type { MessageKey } from '../i18n/catalogue'
import { NEVER_TRANSLATED } from '../i18n/fixed'

/**
 * The host's failure codes the page translates, and their messages. A failure of any
 * other code shows the host's text as it came.
 */
export const ERROR_KEYS = {
  lock_unavailable: 'errLock',
  window_closed: 'errWindowClosed',
  invalid_window_id: 'errBadId',
  layered_state_unreadable: 'errReadLayered',
  style_change_refused: 'errStylePermission',
  opacity_unsupported: 'errNoOpacity',
  window_not_modified: 'errUnmodified',
  restore_display_failed: 'errRestoreOpacity',
  closed_or_hidden: 'errHiddenAlready',
  not_in_hidden_list: 'errNotHidden',
  hidden_window_closed: 'errRestoreWindow',
  topmost_refused: 'errSetTopmost',
  no_compositor: 'errNoCompositor',
  no_program_rule: 'errNoRule',
  journal_unwritable: 'errJournal',
  no_click_through: 'errNoClickThrough',
  click_through_refused: 'errClickThrough',
  no_opacity_mode: 'errNoOpacityMode',
  hide_refused: 'errHideRefused',
} as const satisfies Readonly<Record<string, MessageKey>>

/** A failure the host answered: its text, and the stable code the page translates it by. */
export class HostFailure {
  constructor(
    readonly text: string,
    readonly code: string,
  ) {}

  toString(): string {
    return this.text
  }
}

/** The host's failures are HostFailures; a failure of the page itself is an Error. */
export function failureText(failure: unknown): string {
  if (failure instanceof HostFailure) return failure.text
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return NEVER_TRANSLATED.pageErrorPrefix + failure.message
  return String(failure)
}

export function translateError(failure: unknown, t: (key: MessageKey) => string): string {
  if (failure instanceof HostFailure && Object.hasOwn(ERROR_KEYS, failure.code))
    return t(ERROR_KEYS[failure.code as keyof typeof ERROR_KEYS])
  return failureText(failure)
}
