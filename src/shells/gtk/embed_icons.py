#!/usr/bin/env python3
"""Writes the application icon's PNG sizes into a C++ table.

usage: embed_icons.py <output .cpp> <png>...
"""
import pathlib
import sys


def main() -> int:
    out = pathlib.Path(sys.argv[1])
    lines = ["#include <array>", '#include "shells/gtk/app_icon.hpp"', "", "namespace tarnly::shell {", "namespace {"]
    entries = []
    for index, name in enumerate(sys.argv[2:]):
        data = pathlib.Path(name).read_bytes()
        lines.append(f"constexpr unsigned char png_{index}[] = {{{','.join(str(b) for b in data)}}};")
        entries.append(f"  IconImage{{png_{index}, sizeof png_{index}}},")
    lines += ["}  // namespace", f"const std::array<IconImage, {len(entries)}> app_icon_storage{{{{", *entries, "}};",
              "const std::span<const IconImage> app_icon_images{app_icon_storage};", "}  // namespace tarnly::shell", ""]
    text = "\n".join(lines)
    if not out.exists() or out.read_text() != text:
        out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
