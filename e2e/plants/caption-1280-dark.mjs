// Section headings of the side panel and palette faint at 1200–1360 px, dark theme.
export default {
  spec: 'look-1280-days-dark',
  css: '@media (min-width: 1200px) and (max-width: 1360px) { [data-theme=dark] h1, [data-theme=dark] h2 { color: #34363a !important; } }',
  expect: /axe color-contrast: .*h[12]/,
};
