/** A text on the page whose contrast with what lies behind it is below the WCAG AA minimum. */
export interface LowContrast {
  text: string
  where: string
  ratio: number
  needed: number
}

/**
 * Runs in the page: every visible text (disabled controls and placeholders included) against
 * the colours behind it, composed from its ancestors' backgrounds, gradients and opacity. A
 * gradient counts with each of its colours, so the worst spot decides.
 * Self-contained, because it is shipped to the page as source text.
 */
export function findLowContrast(): LowContrast[] {
  type RGBA = [number, number, number, number]
  const parse = (text: string): RGBA[] =>
    [...text.matchAll(/rgba?\(([^)]+)\)/g)].map((m) => {
      const [r, g, b, a] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number)
      return [r, g, b, Number.isFinite(a) ? a : 1]
    })
  const over = (top: RGBA, under: RGBA): RGBA => {
    const a = top[3]
    return [top[0] * a + under[0] * (1 - a), top[1] * a + under[1] * (1 - a), top[2] * a + under[2] * (1 - a), 1]
  }
  const luminance = ([r, g, b]: RGBA) => {
    const lin = (c: number) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4)
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
  }
  const ratio = (x: RGBA, y: RGBA) => {
    const [l1, l2] = [luminance(x), luminance(y)].sort((p, q) => q - p)
    return (l1 + 0.05) / (l2 + 0.05)
  }
  const key = (c: RGBA) => c.slice(0, 3).map(Math.round).join(',')
  const describe = (el: Element) =>
    [el.tagName.toLowerCase(), ...[...el.classList].slice(0, 3)].join('.') +
    (el.parentElement ? ` in ${[el.parentElement.tagName.toLowerCase(), ...[...el.parentElement.classList].slice(0, 2)].join('.')}` : '')

  /** The colours that may lie behind `el`, and the opacity it is drawn with. */
  function behind(el: Element): { backs: RGBA[]; opacity: number } {
    const chain: Element[] = []
    for (let e: Element | null = el; e; e = e.parentElement) chain.unshift(e)
    let backs: RGBA[] = [[255, 255, 255, 1]]
    let opacity = 1
    for (const e of chain) {
      const style = getComputedStyle(e)
      opacity *= Number(style.opacity)
      const layers: RGBA[][] = []
      const image = style.backgroundImage.includes('gradient') ? parse(style.backgroundImage) : []
      const color = parse(style.backgroundColor)[0]
      const next = new Map<string, RGBA>()
      for (const back of backs) {
        const base = color && color[3] > 0 ? over([color[0], color[1], color[2], color[3] * opacity], back) : back
        if (image.length === 0) next.set(key(base), base)
        for (const stop of image) {
          const c = over([stop[0], stop[1], stop[2], stop[3] * opacity], base)
          next.set(key(c), c)
        }
      }
      layers.push([...next.values()])
      backs = layers[0]
    }
    return { backs, opacity }
  }

  function check(el: Element, color: string, text: string, found: LowContrast[]) {
    const style = getComputedStyle(el)
    const size = parseFloat(style.fontSize)
    const bold = Number(style.fontWeight) >= 700
    const needed = size >= 24 || (bold && size >= 18.66) ? 3 : 4.5
    const fg = parse(color)[0]
    if (!fg || fg[3] === 0) return
    const { backs, opacity } = behind(el)
    const worst = Math.min(...backs.map((b) => ratio(over([fg[0], fg[1], fg[2], fg[3] * opacity], b), b)))
    if (worst < needed - 0.005)
      found.push({ text: text.trim().slice(0, 40), where: describe(el), ratio: Math.round(worst * 100) / 100, needed })
  }

  const visible = (el: Element) => {
    const rect = el.getBoundingClientRect()
    const style = getComputedStyle(el)
    return rect.width > 0 && rect.height > 0 && style.visibility === 'visible' && el.closest('[aria-hidden=true]') === null
  }
  const found: LowContrast[] = []
  for (const el of document.body.querySelectorAll('*')) {
    if (!visible(el) || ['SCRIPT', 'STYLE', 'svg', 'path'].includes(el.tagName)) continue
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent ?? '').join('')
    if (own.trim() !== '') check(el, getComputedStyle(el).color, own, found)
    if (el instanceof HTMLInputElement && el.placeholder && el.value === '')
      check(el, getComputedStyle(el, '::placeholder').color, el.placeholder, found)
  }
  return found
}
