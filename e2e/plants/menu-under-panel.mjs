// Menus drawn under the task panel.
export default {
  spec: 'look-1440-planning-light',
  css: '.menu-layer { z-index: 7 !important; }',
  expect: /covered: .*\[role=menuitem\].* by .*/,
};
