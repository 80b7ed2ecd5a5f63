// The value of a selector row laid out as a flex box, which draws no ellipsis where its
// text is cut, though it asks for one.
export default {
  spec: 'look-900-planning-light',
  css: '.select-v { display: flex !important; }',
  expect: /text cut off: span\.select-v .*\(no ellipsis\)/,
};
