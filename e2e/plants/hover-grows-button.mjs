// A hovered button grown taller, pushing what is under it down.
export default {
  spec: 'look-900-settings-light',
  css: '.btn:hover { padding-top: 14px !important; padding-bottom: 14px !important; height: auto !important; }',
  expect: /hover moves the layout: hovering button\.btn/,
};
