/** A text that the layout cuts: clipped by an ancestor that does not scroll, or ended with an ellipsis. */
export interface CutText {
  text: string
  where: string
  how: 'ellipsis' | 'clipped'
}

/**
 * Runs in the page: every visible text must be whole, either inside its clipping ancestors or
 * in one that scrolls to it. Self-contained, because it is shipped to the page as source text.
 */
export function findCutText(): CutText[] {
  const found: CutText[] = []
  const describe = (el: Element) => [el.tagName.toLowerCase(), ...[...el.classList].slice(0, 2)].join('.')
  for (const el of document.body.querySelectorAll('*')) {
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent ?? '').join('').trim()
    if (own === '' || !(el instanceof HTMLElement) || el.offsetParent === null) continue
    if (el.closest('.el-select__popper, [aria-hidden=true]')) continue
    const style = getComputedStyle(el)
    if (style.visibility !== 'visible') continue
    if (el.scrollWidth > el.clientWidth + 1 && style.textOverflow === 'ellipsis') {
      found.push({ text: own.slice(0, 40), where: describe(el), how: 'ellipsis' })
      continue
    }
    const box = el.getBoundingClientRect()
    for (let up = el.parentElement; up; up = up.parentElement) {
      const s = getComputedStyle(up)
      const scrolls = /(auto|scroll)/.test(s.overflowX + s.overflowY)
      if (scrolls) break
      if (!/(hidden|clip)/.test(s.overflowX + s.overflowY)) continue
      const outer = up.getBoundingClientRect()
      if (box.left < outer.left - 1 || box.right > outer.right + 1 || box.top < outer.top - 1 || box.bottom > outer.bottom + 1) {
        found.push({ text: own.slice(0, 40), where: `${describe(el)} in ${describe(up)}`, how: 'clipped' })
        break
      }
    }
  }
  return found
}
