import type { MessageKey } from '../i18n/catalogue'
import { NEVER_TRANSLATED } from '../i18n/fixed'

/**
 * Host failure sentences and their messages, tried in this order. Order matters:
 * the "selected window closed" sentence contains the plain "window closed" one.
 */
export const ERROR_TABLE: ReadonlyArray<readonly [sentence: string, key: MessageKey]> = [
  ['窗口状态锁不可用', 'errLock'],
  ['所选窗口已经关闭，请刷新列表。', 'errWindowClosed'],
  ['窗口标识无效，请刷新窗口列表。', 'errBadId'],
  ['此窗口的分层渲染状态无法读取，已跳过。', 'errReadLayered'],
  ['无法更改窗口样式；请让工具与目标应用以相同权限运行。', 'errStylePermission'],
  ['这个窗口不支持直接设置透明度。', 'errNoOpacity'],
  ['这个窗口还没有通过本工具修改过。', 'errUnmodified'],
  ['恢复窗口原始显示状态失败。', 'errRestoreOpacity'],
  ['这个窗口已经关闭或隐藏。', 'errHiddenAlready'],
  ['这个窗口不在隐藏列表中。', 'errNotHidden'],
  ['窗口已经关闭，请刷新列表。', 'errRestoreWindow'],
  ['设置窗口置顶失败；请确认工具与目标应用以相同权限运行。', 'errSetTopmost'],
  ['没有正在运行的合成管理器，透明度不会生效；请先启动一个（例如 picom）。', 'errNoCompositor'],
  ['这个程序没有设置规则。', 'errNoRule'],
  ['无法写入撤销记录，未做任何更改；请检查磁盘空间和写入权限。', 'errJournal'],
  ['这个桌面不能让鼠标点击穿过其他程序的窗口。', 'errNoClickThrough'],
  ['无法让鼠标点击穿过这个窗口；请确认工具与目标应用以相同权限运行。', 'errClickThrough'],
  ['这个桌面不能让窗口的透明度跟随鼠标或焦点。', 'errNoOpacityMode'],
  ['桌面拒绝隐藏这个窗口（例如对话框），它仍然显示，未做任何更改。', 'errHideRefused'],
]

/** The bridge rejects with the host's sentence; a failure of the page itself is an Error. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return NEVER_TRANSLATED.pageErrorPrefix + failure.message
  return String(failure)
}

export function translateError(failure: unknown, t: (key: MessageKey) => string): string {
  const text = failureText(failure)
  const row = ERROR_TABLE.find(([sentence]) => text.includes(sentence))
  return row ? t(row[1]) : text
}
