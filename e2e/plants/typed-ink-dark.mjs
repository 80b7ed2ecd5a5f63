// The text typed in every field the colour of the surface, in the dark theme.
export default {
  spec: 'look-1440-settings-dark',
  css: '[data-theme=dark] input, [data-theme=dark] textarea { color: var(--surface) !important; }',
  expect: /typed text faint: input/,
};
