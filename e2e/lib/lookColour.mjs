// The colour arithmetic of the look walk's measures, written once: each measure that runs
// in the page reads it from `window.__lookColour`, put there by `colourSource`.

// Runs in the page; self-contained. Colours are [r, g, b, a], r, g, b in 0–255, a in 0–1.
export function colourKit() {
  // A colour mixed by color-mix() reads as color(srgb …): such a one, and any other the
  // pattern does not take, is painted on a pixel and read back, where it was taken for black.
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const colours = new Map();
  const rgba = (text) => {
    let c = colours.get(text);
    if (c) return c;
    const m = text.match(/^rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\)$/);
    if (m) {
      const a = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : Number(m[4]);
      c = [Number(m[1]), Number(m[2]), Number(m[3]), a];
    } else {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = text;
      ctx.fillRect(0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      c = [d[0], d[1], d[2], d[3] / 255];
    }
    colours.set(text, c);
    return c;
  };
  const over = (top, bottom) => [0, 1, 2].map((k) => top[k] * top[3] + bottom[k] * (1 - top[3])).concat(1);
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  // How faded `el` is drawn: the product of its and its ancestors' opacity.
  const opacityOf = (el) => {
    let o = 1;
    for (let n = el; n && n !== document.documentElement; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
    return o;
  };
  // The colour painted behind `el`: the backgrounds of it and its ancestors, laid over each
  // other up to the first that is opaque; none where a picture or a gradient lies behind
  // (unless `throughPictures`, which reads the colours under it). A background drawn
  // inside a faded box fades with it, as the text on it does.
  const backgroundOf = (el, { throughPictures = false } = {}) => {
    const layers = [];
    for (let n = el; n; n = n.parentElement) {
      const s = getComputedStyle(n);
      if (s.backgroundImage !== 'none' && !throughPictures) return null;
      const c = rgba(s.backgroundColor);
      const a = c[3] * opacityOf(n);
      if (a > 0) layers.push([...c.slice(0, 3), a]);
      if (a >= 0.99) break;
    }
    return layers.reduceRight((under, c) => over(c, under), [255, 255, 255, 1]);
  };
  // `colour` drawn on `bg` through the opacity of `el` and its ancestors.
  const drawnOn = (colour, el, bg) => over([...colour.slice(0, 3), colour[3] * opacityOf(el)], bg);
  return { rgba, over, ratio, hex, opacityOf, backgroundOf, drawnOn };
}

// Puts the kit into the page once per document.
export const colourSource = `if (!window.__lookColour) window.__lookColour = (${colourKit})(); return true;`;
