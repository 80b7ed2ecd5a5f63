// The second habit's row drawn invisible among the others.
export default {
  spec: 'look-1280-days-light',
  css: '.hbt .hr:nth-child(2) { visibility: hidden !important; }',
  expect: /item hidden: .*\.hr/,
};
