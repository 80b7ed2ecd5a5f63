// Sliders whose handle is the colour of their track.
export default {
  spec: 'look-1280-lists-light',
  css: 'input[type=range]::-webkit-slider-thumb { background: var(--line-strong) !important; }',
  expect: /graphic faint: the handle of input.*«Прозрачность»/,
};
