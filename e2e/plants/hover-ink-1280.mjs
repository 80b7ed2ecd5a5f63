// Hovered menu items' text the colour of their hover wash, at 1200–1360 px only.
export default {
  spec: 'look-1280-lists-light',
  css: '@media (min-width: 1200px) and (max-width: 1360px) { .menu-item:hover, .menu-item:hover * { color: var(--surface-hover) !important; } }',
  expect: /hover unreadable: div\.menu-item/,
};
