// A hovered menu item grown to 60 px, pushing the others down.
export default {
  spec: 'look-1440-lists-light',
  css: '.menu-item:hover { min-height: 60px !important; height: 60px !important; }',
  expect: /hover moves the layout: hovering \S*menu-item/,
};
