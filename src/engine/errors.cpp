/*
 * Maps each engine error to its fixed code and sentence through one constant table. The lookups
 * index the table by the error's number, which works only while the rows keep the enumeration's
 * order; a compile-time check holds them to it.
 */
#include "engine/errors.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>

namespace tarnly::engine {
namespace {

// The page and the command line translate these by their codes; the sentences are the
// untranslated texts and must never change or be composed with anything else.
constexpr std::array<ErrorRow, 20> rows{{
    {EngineError::lock_unavailable, "lock_unavailable", "窗口状态锁不可用"},
    {EngineError::window_closed, "window_closed", "所选窗口已经关闭，请刷新列表。"},
    {EngineError::invalid_window_id, "invalid_window_id", "窗口标识无效，请刷新窗口列表。"},
    {EngineError::layered_state_unreadable, "layered_state_unreadable", "此窗口的分层渲染状态无法读取，已跳过。"},
    {EngineError::style_change_refused, "style_change_refused", "无法更改窗口样式；请让工具与目标应用以相同权限运行。"},
    {EngineError::opacity_unsupported, "opacity_unsupported", "这个窗口不支持直接设置透明度。"},
    {EngineError::window_not_modified, "window_not_modified", "这个窗口还没有通过本工具修改过。"},
    {EngineError::restore_display_failed, "restore_display_failed", "恢复窗口原始显示状态失败。"},
    {EngineError::closed_or_hidden, "closed_or_hidden", "这个窗口已经关闭或隐藏。"},
    {EngineError::not_in_hidden_list, "not_in_hidden_list", "这个窗口不在隐藏列表中。"},
    {EngineError::hidden_window_closed, "hidden_window_closed", "窗口已经关闭，请刷新列表。"},
    {EngineError::topmost_refused, "topmost_refused", "设置窗口置顶失败；请确认工具与目标应用以相同权限运行。"},
    {EngineError::tray_unavailable, "tray_unavailable", "系统托盘不可用"},
    {EngineError::no_compositor, "no_compositor",
     "没有正在运行的合成管理器，透明度不会生效；请先启动一个（例如 picom）。"},
    {EngineError::no_program_rule, "no_program_rule", "这个程序没有设置规则。"},
    {EngineError::journal_unwritable, "journal_unwritable",
     "无法写入撤销记录，未做任何更改；请检查磁盘空间和写入权限。"},
    {EngineError::no_click_through, "no_click_through", "这个桌面不能让鼠标点击穿过其他程序的窗口。"},
    {EngineError::click_through_refused, "click_through_refused",
     "无法让鼠标点击穿过这个窗口；请确认工具与目标应用以相同权限运行。"},
    {EngineError::no_opacity_mode, "no_opacity_mode", "这个桌面不能让窗口的透明度跟随鼠标或焦点。"},
    {EngineError::hide_refused, "hide_refused", "桌面拒绝隐藏这个窗口（例如对话框），它仍然显示，未做任何更改。"},
}};

// Errors are numbered from 1 and rows from 0, so row i must hold error i + 1: window_closed is 2
// and sits in rows[1].
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (static_cast<std::size_t>(rows[i].error) != i + 1) return false;
  return true;
}
// Covers only the rows there are: an enumerator added at the end needs its own row and a larger
// array size, or row_of aborts when it is looked up.
static_assert(rows_in_order(), "a row per error, in the enumeration's order");

// Takes the error's number less one as the index, so hide_refused, 20, reads rows[19]. Zero is
// ruled out first, as subtracting one from it would wrap around.
const ErrorRow& row_of(EngineError error) {
  const auto index = static_cast<std::size_t>(error);
  if (index == 0 || index > rows.size()) std::abort();  // not a member of the enumeration: a broken invariant
  return rows[index - 1];
}

}  // namespace

std::span<const ErrorRow> error_rows() { return rows; }

// The view refers to a string literal in the table, so callers may keep it without copying.
std::string_view error_text(EngineError error) { return row_of(error).sentence; }

std::string_view error_code(EngineError error) { return row_of(error).code; }

}  // namespace tarnly::engine
