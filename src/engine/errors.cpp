#include "engine/errors.hpp"

#include <cstdlib>

namespace tarnly::engine {

std::string_view error_text(EngineError error) {
  // The page recognises these sentences by substring; they must never change or
  // be composed with anything else.
  switch (error) {
    case EngineError::lock_unavailable:
      return "窗口状态锁不可用";
    case EngineError::window_closed:
      return "所选窗口已经关闭，请刷新列表。";
    case EngineError::invalid_window_id:
      return "窗口标识无效，请刷新窗口列表。";
    case EngineError::layered_state_unreadable:
      return "此窗口的分层渲染状态无法读取，已跳过。";
    case EngineError::style_change_refused:
      return "无法更改窗口样式；请让工具与目标应用以相同权限运行。";
    case EngineError::opacity_unsupported:
      return "这个窗口不支持直接设置透明度。";
    case EngineError::window_not_modified:
      return "这个窗口还没有通过本工具修改过。";
    case EngineError::restore_display_failed:
      return "恢复窗口原始显示状态失败。";
    case EngineError::closed_or_hidden:
      return "这个窗口已经关闭或隐藏。";
    case EngineError::not_in_hidden_list:
      return "这个窗口不在隐藏列表中。";
    case EngineError::hidden_window_closed:
      return "窗口已经关闭，请刷新列表。";
    case EngineError::topmost_refused:
      return "设置窗口置顶失败；请确认工具与目标应用以相同权限运行。";
    case EngineError::tray_unavailable:
      return "系统托盘不可用";
    case EngineError::no_compositor:
      return "没有正在运行的合成管理器，透明度不会生效；请先启动一个（例如 picom）。";
    case EngineError::no_program_rule:
      return "这个程序没有设置规则。";
    case EngineError::journal_unwritable:
      return "无法写入撤销记录，未做任何更改；请检查磁盘空间和写入权限。";
    case EngineError::no_click_through:
      return "这个桌面不能让鼠标点击穿过其他程序的窗口。";
    case EngineError::click_through_refused:
      return "无法让鼠标点击穿过这个窗口；请确认工具与目标应用以相同权限运行。";
    case EngineError::no_opacity_mode:
      return "这个桌面不能让窗口的透明度跟随鼠标或焦点。";
    case EngineError::hide_refused:
      return "桌面拒绝隐藏这个窗口（例如对话框），它仍然显示，未做任何更改。";
  }
  std::abort();  // not a member of the enumeration: a broken invariant
}

}  // namespace tarnly::engine
