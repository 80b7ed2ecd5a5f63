// Dark scroll-strip thumbs the colour of their track.
export default {
  spec: 'look-1280-planning-dark',
  css: '[data-theme=dark] .hscroll .thumb, [data-theme=dark] .vscroll .thumb { background: var(--surface-2) !important; }',
  expect: /graphic faint: the thumb of div\.thumb/,
};
