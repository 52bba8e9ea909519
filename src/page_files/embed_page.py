#!/usr/bin/env python3
"""Turns a built page folder into a C++ table from request path to brotli bytes.

usage: embed_page.py <page folder> <output .cpp>
Compression uses Debian's brotli command at build time; the shell decompresses an
entry when the page asks for it.
"""
import pathlib
import subprocess
import sys

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".woff2": "font/woff2",
    ".woff": "font/woff",
    ".ttf": "font/ttf",
    ".txt": "text/plain; charset=utf-8",
}


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    out = pathlib.Path(sys.argv[2])
    files = sorted(p for p in root.rglob("*") if p.is_file())
    if not any(p.relative_to(root).as_posix() == "index.html" for p in files):
        print(f"embed_page: {root} has no index.html", file=sys.stderr)
        return 1
    lines = ['#include "page_files/page_files.hpp"', "", "namespace tarnly::page_files {", "namespace {"]
    entries = []
    for index, path in enumerate(files):
        relative = path.relative_to(root).as_posix()
        if path.suffix not in CONTENT_TYPES:
            print(f"embed_page: no content type for {relative}", file=sys.stderr)
            return 1
        raw = path.read_bytes()
        packed = subprocess.run(["brotli", "-c", "-q", "11", "--", str(path)], check=True,
                                stdout=subprocess.PIPE).stdout
        body = ",".join(str(b) for b in packed)
        lines.append(f"constexpr unsigned char file_{index}[] = {{{body}}};")
        entries.append(f'  {{"/{relative}", "{CONTENT_TYPES[path.suffix]}", file_{index}, '
                       f"sizeof file_{index}, {len(raw)}}},")
    lines += ["}  // namespace", "",
              f"const std::array<PageFile, {len(entries)}> page_file_table_storage{{{{", *entries, "}};",
              "const std::span<const PageFile> page_file_table{page_file_table_storage};", "",
              "}  // namespace tarnly::page_files", ""]
    lines.insert(1, "#include <array>")
    text = "\n".join(lines)
    if not out.exists() or out.read_text() != text:
        out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
