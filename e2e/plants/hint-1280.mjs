// Hints at 1.5:1 by a rule for widths of 1200–1360 px only.
export default {
  spec: 'look-1280-settings-light',
  css: '@media (min-width: 1200px) and (max-width: 1360px) { .hint { color: #d3cbbb !important; } }',
  expect: /axe color-contrast: .*hint/,
};
