// Progress fills of the roadmaps the colour of their bar.
export default {
  spec: 'look-1440-lists-light',
  css: '.rl-bar > i, .ms-progress > i, .rprog > i { background: var(--surface-2) !important; }',
  expect: /graphic faint: the fill of/,
};
