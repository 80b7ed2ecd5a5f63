// A dialog's action row laid out right to left, so Tab runs against the reading order.
export default {
  spec: 'look-1440-settings-light',
  css: '.dlg-f, .acts { flex-direction: row-reverse !important; justify-content: flex-end !important; }',
  expect: /keyboard order against reading: Tab goes from button/,
};
