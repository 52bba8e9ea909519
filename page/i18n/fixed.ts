// Strings that are never translated: brand marks, units and developer-facing texts.
export const NEVER_TRANSLATED = {
  eyebrow: 'TARNLY',
  productTag: 'Tarnly',
  documentTitle: 'Mellowdesk',
  pidPrefix: 'PID ',
  percent: '%',
  /** Console only; the status line never shows it. */
  nativeLabelsWarning: 'Could not update native window language',
  /** Console only: a host command started by a hotkey press failed. */
  hotkeyCommandWarning: 'Hotkey command failed',
  /** Prefix of a failure raised by the page itself, as the error table sees it. */
  pageErrorPrefix: 'Error: ',
} as const
